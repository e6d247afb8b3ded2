// The fast audio datagram decoder on any bytes. The first byte picks the mode: even, the rest is
// a received datagram, opened under a fixed key and walked as the receiver does; odd, the rest is
// a body that must come back unchanged from sealing and opening. A fault is a crash, a sanitizer
// report, an entry outside its body, or a body that does not survive the round trip.

#include "host/transport/fast_datagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan::fast;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

const QByteArray kKey(32, 'k');

void walk(QByteArrayView body) {
    qsizetype total = 0;
    for (QByteArrayView entry : audioEntries(body)) {
        check(!entry.isEmpty());
        check(entry.data() >= body.data() && entry.data() + entry.size() <= body.data() + body.size());
        total += entry.size() + 2;
    }
    check(total <= body.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        if (const auto header = peek(rest))
            check(std::size_t(rest.size()) >= kMinDatagram);
        if (const auto opened = open(rest, kKey)) {
            check(opened->body.size() == rest.size() - qsizetype(kMinDatagram));
            walk(opened->body);
        }
        walk(rest);
        ReplayWindow window;
        for (std::size_t i = 0; i + 8 <= std::size_t(rest.size()); i += 8) {
            std::uint64_t counter = 0;
            for (int b = 0; b < 8; ++b)
                counter = (counter << 8) | std::uint8_t(rest[qsizetype(i) + b]);
            const bool first = window.accept(counter);
            if (first)
                check(!window.accept(counter));
        }
        return 0;
    }
    const auto kind = data[0] % 4 == 1 ? DatagramKind::Audio : DatagramKind::Hello;
    const auto sealed = seal(kKey, kind, 0x01020304, size, rest);
    check(sealed.has_value());
    const auto header = peek(*sealed);
    check(header && header->kind == std::uint8_t(kind) && header->tag == 0x01020304);
    const auto opened = open(*sealed, kKey);
    check(opened && opened->body == rest && opened->counter == size);
    check(!open(*sealed, QByteArray(32, 'j')));
    walk(rest);
    return 0;
}
