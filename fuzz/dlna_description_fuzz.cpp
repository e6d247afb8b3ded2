// A renderer's device description and the search reply that names it, on any text. Whatever is
// accepted points only at the host that described itself.

#include "app/services/cast/dlna_documents.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// std::abort ends the run in builds with NDEBUG too, where an assert would compile to nothing.
void check(bool condition) {
    if (!condition)
        std::abort();
}

void onDescriptionsHost(const QUrl& control, const QUrl& location) {
    check(control.scheme() == QLatin1String("http"));
    check(control.host() == location.host());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QHostAddress sender(QStringLiteral("192.168.1.40"));
    // The same input is tried first as a search reply, then as a description. The tolerant
    // comparison also accepts the sender's IPv4 address written as IPv4-mapped IPv6.
    if (const std::optional<QUrl> location = parvolan::dlnaLocationIn(text, sender))
        check(QHostAddress(location->host()).isEqual(sender, QHostAddress::TolerantConversion));

    const QUrl location(QStringLiteral("http://192.168.1.40:49152/description.xml"));
    const std::optional<parvolan::DlnaDevice> device = parvolan::DlnaDevice::parse(text, location);
    if (!device)
        return 0;
    check(!device->id.isEmpty());
    check(!device->name.isEmpty());
    onDescriptionsHost(device->avTransport, location);
    // Unlike avTransport, this address may be absent, so it is checked only when present.
    if (device->renderingControl)
        onDescriptionsHost(*device->renderingControl, location);
    if (device->connectionManager)
        onDescriptionsHost(*device->connectionManager, location);
    return 0;
}
