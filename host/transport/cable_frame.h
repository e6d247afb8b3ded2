#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace parvolan::cable {

// One frame on the cable: "VL", kind, a reserved byte, the stream id and the payload length
// (big-endian), then the payload.
enum class FrameKind : std::uint8_t {
    Filler = 0,
    Hello = 1,
    Open = 2,
    Data = 3,
    Fin = 4,
    Reset = 5,
    Credit = 6,
    Ping = 7,
    Pong = 8,
    FastAudio = 9,
    BenchStart = 10,
    BenchData = 11,
    BenchResult = 12,
};

inline constexpr std::size_t kFrameHeaderSize = 12;
// A header that announces more than this is not a header.
inline constexpr std::uint32_t kMaxFramePayload = 1'048'576;
// Stream and bench data frames carry at most this much, so one frame always fits one write.
inline constexpr std::size_t kMaxDataPayload = 65'500;
// The frames of one write to the cable, before the filler that keeps it off multiples of 512.
inline constexpr std::size_t kMaxBatch = 65'512;
inline constexpr std::size_t kMaxWrite = kMaxBatch + kFrameHeaderSize;

QByteArray encodeFrame(FrameKind kind, std::uint32_t stream, QByteArrayView payload = {});
// Writes the 12 bytes of a frame's header at `at`.
void putFrameHeader(char* at, std::uint8_t kind, std::uint32_t stream, std::uint32_t length);
// Appends the frame to `out` without a temporary.
void appendFrame(QByteArray& out, std::uint8_t kind, std::uint32_t stream, QByteArrayView payload);

// Bytes kept alive by `owner` without a copy of their own: a data frame's payload as a stream
// keeps it until it is written out (a view into what was read from the cable, so a large read is
// not copied again per frame), or bytes code in this process sends on a stream.
struct StreamBytes {
    QByteArray owner;
    qsizetype offset = 0;
    qsizetype size = 0;

    const char* data() const { return owner.constData() + offset; }
    // Shares `holder` when the payload is a good part of it and copies the payload otherwise, so
    // small frames cannot pin much larger reads in memory.
    static StreamBytes of(const QByteArray& holder, QByteArrayView payload);
};

void putU32(char* at, std::uint32_t value);
void putU64(char* at, std::uint64_t value);
std::uint32_t getU32(const char* at);
std::uint64_t getU64(const char* at);
QByteArray beU32(std::uint32_t value);
QByteArray beU64(std::uint64_t value);

// Takes frames out of the byte stream read from the cable. A reader keeps what it could not use
// yet for the next chunk: a frame split over reads completes later. Bytes that do not start a
// frame, and headers that announce more than kMaxFramePayload, are skipped one byte at a time
// until the next "VL", so the reader finds its footing again after garbage or a cut frame.
class FrameReader {
public:
    // The payload view lives until the sink returns. Kinds are passed as read (above 12 too).
    using Sink = std::function<void(std::uint8_t kind, std::uint32_t stream, QByteArrayView payload)>;

    void feed(QByteArrayView chunk, const Sink& sink);
    // The same, taking over the chunk instead of copying it when nothing is held from before.
    void feed(QByteArray&& chunk, const Sink& sink);
    // Bytes held for the next chunk: at most one frame's header and payload plus what one chunk
    // brought beyond it.
    qsizetype buffered() const { return m_buffer.size(); }
    // While a sink runs: the bytes its payload view points into. A copy of it keeps the payload
    // without copying it; the reader never writes into bytes it has handed out.
    const QByteArray& holder() const { return *m_holder; }

private:
    // Takes the frames of `bytes` from `from` on and returns where the first unfinished one starts.
    qsizetype take(const QByteArray& bytes, qsizetype from, const Sink& sink);
    // Completes the frame held from before with as few bytes of `chunk` as it needs; returns how
    // many it took. `framed` turns false when what is held does not start a frame.
    qsizetype complete(const QByteArray& chunk, const Sink& sink, bool& framed);

    // Holds the frame that starts at `at` and is cut by the end of `chunk`.
    void startJoin(const QByteArray& chunk, qsizetype at);
    // A buffer to join a frame cut by the end of a read in, room for `capacity` bytes.
    QByteArray joinBuffer(qsizetype capacity);
    void keepJoined(const QByteArray& frame);

    QByteArray m_buffer;
    const QByteArray* m_holder = nullptr;
    // Buffers frames were joined in, used again once nothing holds them: a large buffer freed
    // and allocated at the rate of the reads goes back to the system and is faulted in anew.
    std::array<QByteArray, 8> m_joined;
};

} // namespace parvolan::cable
