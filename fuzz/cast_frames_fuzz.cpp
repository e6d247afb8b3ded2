// The cast receiver frame reader on any byte stream, cut into chunks where the input says. What
// it decodes must encode to bytes that decode to the same message, and it never holds more than
// one frame's worth of bytes.

#include "app/services/cast/cast_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using parvolan::CastFrameReader;
using parvolan::CastFrames::decode;
using parvolan::CastFrames::encode;
using parvolan::CastFrames::kMaxMessageBytes;
using parvolan::CastMessage;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void roundTrips(const CastMessage& message) {
    const QByteArray again = encode(message);
    check(decode(QByteArrayView(again).sliced(4)) == message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the chunk size, the rest is the stream.
    const qsizetype chunk = qsizetype(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        roundTrips(decode(stream));
    } catch (const parvolan::CastFormatError&) {
    }
    CastFrameReader reader;
    std::vector<CastMessage> out;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        const bool readable = reader.feed(stream.sliced(at, std::min(chunk, stream.size() - at)), out);
        check(readable != reader.spoiled());
        check(reader.pending() < 4 + qsizetype(kMaxMessageBytes));
    }
    for (const CastMessage& message : out)
        roundTrips(message);
    return 0;
}
