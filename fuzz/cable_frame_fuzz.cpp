// The cable's frame reader on any bytes, fed in pieces of a size the input picks. A fault is a
// crash, a sanitizer report, a frame beyond the payload limit, a buffer that grows past one frame
// and one piece, or frames that depend on how the bytes were cut into pieces.

#include "host/transport/cable_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <vector>

using namespace parvolan::cable;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Seen {
    std::uint8_t kind;
    std::uint32_t stream;
    QByteArray payload;
    bool operator==(const Seen&) const = default;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    std::vector<Seen> whole, pieces;
    FrameReader once;
    once.feed(stream, [&](std::uint8_t kind, std::uint32_t id, QByteArrayView payload) {
        check(std::uint32_t(payload.size()) <= kMaxFramePayload);
        whole.push_back({kind, id, payload.toByteArray()});
    });
    FrameReader cut;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        cut.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)), [&](std::uint8_t kind, std::uint32_t id, QByteArrayView payload) {
            pieces.push_back({kind, id, payload.toByteArray()});
        });
        check(cut.buffered() <= qsizetype(kFrameHeaderSize + kMaxFramePayload) + piece);
    }
    check(whole == pieces);
    check(once.buffered() == cut.buffered());
    // Pieces handed over instead of copied read the same.
    std::vector<Seen> moved;
    FrameReader taking;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        taking.feed(stream.mid(at, piece), [&](std::uint8_t kind, std::uint32_t id, QByteArrayView payload) {
            // A payload handed on as a view lies inside the bytes that keep it.
            const QByteArray& holder = taking.holder();
            check(payload.data() >= holder.constData() && payload.data() + payload.size() <= holder.constData() + holder.size());
            moved.push_back({kind, id, payload.toByteArray()});
        });
    }
    check(moved == whole);
    check(taking.buffered() == once.buffered());
    // What was read re-encodes to frames the reader reads back the same.
    QByteArray again;
    for (const Seen& frame : whole)
        appendFrame(again, frame.kind, frame.stream, frame.payload);
    std::vector<Seen> reread;
    FrameReader second;
    second.feed(again, [&](std::uint8_t kind, std::uint32_t id, QByteArrayView payload) {
        reread.push_back({kind, id, payload.toByteArray()});
    });
    check(reread == whole);
    check(second.buffered() == 0);
    return 0;
}
