#include "host/transport/cable_frame.h"

namespace parvolan::cable {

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

void appendFrame(QByteArray& out, std::uint8_t kind, std::uint32_t stream, QByteArrayView payload) {
    char header[kFrameHeaderSize] = {'V', 'L', char(kind), 0};
    putU32(header + 4, stream);
    putU32(header + 8, std::uint32_t(payload.size()));
    out.append(header, kFrameHeaderSize);
    out.append(payload.data(), payload.size());
}

QByteArray encodeFrame(FrameKind kind, std::uint32_t stream, QByteArrayView payload) {
    QByteArray out;
    out.reserve(qsizetype(kFrameHeaderSize) + payload.size());
    appendFrame(out, std::uint8_t(kind), stream, payload);
    return out;
}

void FrameReader::feed(QByteArrayView chunk, const Sink& sink) {
    m_buffer.append(chunk.data(), chunk.size());
    take(sink);
}

void FrameReader::feed(QByteArray&& chunk, const Sink& sink) {
    if (m_buffer.isEmpty())
        m_buffer = std::move(chunk);
    else
        m_buffer.append(chunk);
    take(sink);
}

void FrameReader::take(const Sink& sink) {
    const char* data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    qsizetype at = 0;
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
        if (size - at < qsizetype(kFrameHeaderSize) + qsizetype(length))
            break;
        sink(std::uint8_t(data[at + 2]), getU32(data + at + 4),
             QByteArrayView(data + at + kFrameHeaderSize, qsizetype(length)));
        at += qsizetype(kFrameHeaderSize) + qsizetype(length);
    }
    if (at == size)
        m_buffer.clear();
    else
        m_buffer.remove(0, at);
}

} // namespace parvolan::cable
