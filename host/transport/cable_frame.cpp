/*
 * Writes and parses the cable's frames. Outgoing frames are a 12-byte header followed by the
 * payload. Incoming chunks go through FrameReader: complete() first finishes a frame held from
 * before, take() then passes whole frames to the sink as views, and the cut frame at the end is
 * held in m_buffer for the next chunk. Buffers in which frames were joined are shared with whoever
 * keeps a payload and are used again once the reader is their last holder.
 */
#include "host/transport/cable_frame.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace parvolan::cable {

// Fills from the last byte backwards, the highest byte ending up first: 65,500 becomes 00 00 FF
// DC.
void putU32(char* at, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        at[i] = char(value & 0xff);
        value >>= 8;
    }
}

void putU64(char* at, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        at[i] = char(value & 0xff);
        value >>= 8;
    }
}

// The cast to an unsigned byte matters: where char is signed, DC would widen to FFFFFFDC and
// overwrite the bytes already read.
std::uint32_t getU32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | std::uint8_t(at[i]);
    return value;
}

std::uint64_t getU64(const char* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | std::uint8_t(at[i]);
    return value;
}

QByteArray beU32(std::uint32_t value) {
    QByteArray out(4, '\0');
    putU32(out.data(), value);
    return out;
}

QByteArray beU64(std::uint64_t value) {
    QByteArray out(8, '\0');
    putU64(out.data(), value);
    return out;
}

// A data frame of 65,500 bytes on stream 5 starts 56 4C 03 00 00 00 00 05 00 00 FF DC.
void putFrameHeader(char* at, std::uint8_t kind, std::uint32_t stream, std::uint32_t length) {
    at[0] = 'V';
    at[1] = 'L';
    at[2] = char(kind);
    at[3] = 0;
    putU32(at + 4, stream);
    putU32(at + 8, length);
}

void appendFrame(QByteArray& out, std::uint8_t kind, std::uint32_t stream, QByteArrayView payload) {
    char header[kFrameHeaderSize];
    putFrameHeader(header, kind, stream, std::uint32_t(payload.size()));
    out.append(header, kFrameHeaderSize);
    out.append(payload.data(), payload.size());
}

QByteArray encodeFrame(FrameKind kind, std::uint32_t stream, QByteArrayView payload) {
    QByteArray out;
    out.reserve(qsizetype(kFrameHeaderSize) + payload.size());
    appendFrame(out, std::uint8_t(kind), stream, payload);
    return out;
}

StreamBytes StreamBytes::of(const QByteArray& holder, QByteArrayView payload) {
    const char* start = holder.constData();
    const bool inside = payload.data() >= start && payload.data() + payload.size() <= start + holder.size();
    // Shares when the payload is at least a quarter of the holder's capacity: in a 65,536-byte
    // buffer, 16,384 bytes are shared and 1,000 are copied.
    if (inside && payload.size() * 4 >= holder.capacity())
        return {holder, qsizetype(payload.data() - start), payload.size()};
    return {payload.toByteArray(), 0, payload.size()};
}

// Appends everything to what is held, so take() also sees frames that span two chunks. If a sink
// kept a copy of the buffer, QByteArray detaches before changing it.
void FrameReader::feed(QByteArrayView chunk, const Sink& sink) {
    m_buffer.append(chunk.data(), chunk.size());
    const qsizetype at = take(m_buffer, 0, sink);
    if (at == m_buffer.size())
        m_buffer.clear();
    else
        m_buffer.remove(0, at);
}

namespace {

bool startsFrame(const char* at) {
    return at[0] == 'V' && at[1] == 'L' && getU32(at + 8) <= kMaxFramePayload;
}

} // namespace

// Each round adds only what the header, or then the payload, still lacks: with 5 bytes held it
// takes 7, reads the length and goes on. Bytes already moved into m_buffer count as used even when
// `framed` turns false, so the caller must go on after them.
qsizetype FrameReader::complete(const QByteArray& chunk, const Sink& sink, bool& framed) {
    framed = true;
    qsizetype at = 0;
    while (!m_buffer.isEmpty() && at < chunk.size()) {
        const qsizetype held = m_buffer.size();
        qsizetype need = 0;
        if (held < qsizetype(kFrameHeaderSize)) {
            need = qsizetype(kFrameHeaderSize) - held;
        } else {
            if (!startsFrame(m_buffer.constData())) {
                framed = false;
                return at;
            }
            need = qsizetype(kFrameHeaderSize) + qsizetype(getU32(m_buffer.constData() + 8)) - held;
        }
        const qsizetype piece = std::min(need, chunk.size() - at);
        m_buffer.append(chunk.constData() + at, piece);
        at += piece;
        if (m_buffer.size() >= qsizetype(kFrameHeaderSize)) {
            if (!startsFrame(m_buffer.constData())) {
                framed = false;
                return at;
            }
            // Checked right after the header is complete, because a frame without payload ends
            // there.
            if (m_buffer.size() == qsizetype(kFrameHeaderSize) + qsizetype(getU32(m_buffer.constData() + 8))) {
                const QByteArray frame = std::exchange(m_buffer, QByteArray());
                // Kept before the sink runs; a sink that shares the bytes then makes the buffer
                // count as in use.
                keepJoined(frame);
                take(frame, 0, sink);
            }
        }
    }
    return at;
}

void FrameReader::feed(QByteArray&& chunk, const Sink& sink) {
    // A frame cut by the end of the last chunk is finished from this one; the frames after it
    // are handed on as views into the chunk itself, so a large read is never copied whole.
    bool framed = true;
    const qsizetype used = complete(chunk, sink, framed);
    if (!framed) {
        // What is held is not a frame: the slow way, byte by byte, until a frame starts again.
        feed(QByteArrayView(chunk).sliced(used), sink);
        return;
    }
    if (used == chunk.size())
        return;
    // Once complete() leaves part of the chunk over, m_buffer is empty, so what is left at the end
    // can replace it. A result of 0 means the whole chunk is unfinished and can be moved in
    // uncopied.
    const qsizetype at = take(chunk, used, sink);
    if (at == 0)
        m_buffer = std::move(chunk);
    else if (at < chunk.size())
        startJoin(chunk, at);
}

void FrameReader::startJoin(const QByteArray& chunk, qsizetype at) {
    const qsizetype held = chunk.size() - at;
    // The whole frame's room when its header is here, so joining never grows the buffer.
    qsizetype capacity = qsizetype(kFrameHeaderSize + kMaxDataPayload);
    // take() has already checked this length against kMaxFramePayload. With fewer than 12 bytes
    // held it is unknown, and room for the largest data frame, 65,512 bytes, is reserved.
    if (held >= qsizetype(kFrameHeaderSize))
        capacity = std::max(capacity, qsizetype(kFrameHeaderSize) + qsizetype(getU32(chunk.constData() + at + 8)));
    m_buffer = joinBuffer(capacity);
    m_buffer.append(chunk.constData() + at, held);
}

QByteArray FrameReader::joinBuffer(qsizetype capacity) {
    for (QByteArray& kept : m_joined) {
        // isDetached() means that no sink's copy is left, so the bytes may be overwritten.
        if (!kept.isNull() && kept.isDetached() && kept.capacity() >= capacity) {
            // The last holder let go on another thread: what it did with the bytes comes before
            // what is written into them now.
            std::atomic_thread_fence(std::memory_order_acquire);
            QByteArray buffer = std::exchange(kept, QByteArray());
            buffer.resize(0);
            return buffer;
        }
    }
    QByteArray buffer;
    buffer.reserve(capacity);
    return buffer;
}

// When all eight places hold buffers still in use, the frame is not kept and is freed with its
// last holder.
void FrameReader::keepJoined(const QByteArray& frame) {
    for (QByteArray& kept : m_joined) {
        if (kept.isNull() || kept.isDetached()) {
            kept = frame;
            return;
        }
    }
}

qsizetype FrameReader::take(const QByteArray& bytes, qsizetype from, const Sink& sink) {
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype at = from;
    while (size - at >= qsizetype(kFrameHeaderSize)) {
        if (data[at] != 'V' || data[at + 1] != 'L') {
            ++at;
            continue;
        }
        const std::uint32_t length = getU32(data + at + 8);
        if (length > kMaxFramePayload) {
            ++at;
            continue;
        }
        // The frame goes on in the next chunk; `at` stays on its header.
        if (size - at < qsizetype(kFrameHeaderSize) + qsizetype(length))
            break;
        m_holder = &bytes;
        sink(std::uint8_t(data[at + 2]), getU32(data + at + 4),
             QByteArrayView(data + at + kFrameHeaderSize, qsizetype(length)));
        m_holder = nullptr;
        at += qsizetype(kFrameHeaderSize) + qsizetype(length);
    }
    return at;
}

} // namespace parvolan::cable
