// The phone multiplexer daemon's messages on any bytes: the first 16 as a header whose length is
// judged, the rest as a property list. A fault is a crash, a sanitizer report, a header length
// accepted outside its bounds, or a dictionary that cannot be written back as a message.

#include "host/transport/usbmux_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan::usbmux;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto length = messageLength(input))
        check(*length >= kHeaderSize && *length < kMaxLength);
    const QByteArrayView payload = input.size() > 16 ? input.sliced(16) : QByteArrayView();
    if (const auto message = parsePlist(payload)) {
        const QByteArray written = encode(*message);
        check(std::size_t(written.size()) >= kHeaderSize);
        check(messageLength(written).value_or(0) == std::uint32_t(written.size()));
    }
    return 0;
}
