// The media address another device asks this one to play, on any text: what is taken is plain
// HTTP to a local-network address literal that is not loopback, under "/m/".

#include "app/services/cast/cast_addresses.h"

#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QUrl> taken = parvolan::castMediaAddressOf(text);
    if (!taken)
        return 0;
    const QHostAddress host(taken->host());
    if (taken->scheme() != QLatin1String("http") || host.isNull() || host.isLoopback() ||
        !parvolan::isLocalAddress(host) || !taken->path().startsWith(QLatin1String("/m/")))
        std::abort();
    return 0;
}
