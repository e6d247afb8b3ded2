/*
 * Cuts captured sound into numbered packets and passes them to one of three roads: a cable
 * multiplexer, a datagram sender or a function in this process. The shared `send` asks the road's
 * `isAlive` once per batch, notes the anchor, then calls the road's `deliver` for each packet.
 * Position and anchor carry over from batch to batch.
 */
#include "host/fast_audio/fast_packet_sink.h"

#include "host/transport/cable_mux.h"

#include <QtEndian>

#include <algorithm>

namespace parvolan::sound {

FastPacketSink::FastPacketSink(std::int64_t stream, QString peer, int channels, std::uint32_t firstPosition)
    : m_stream(stream)
    , m_peer(std::move(peer))
    , m_channels(channels)
    , m_position(firstPosition) {}

void FastPacketSink::send(const QByteArray& data, int frames, std::uint32_t ageUs, std::int64_t capturedNs) {
    if (frames <= 0 || !isAlive())
        return;
    const qsizetype frameBytes = qsizetype(m_channels) * 2;
    // A batch shorter than it claims is dropped whole rather than sent with noise in its tail.
    if (data.size() < qsizetype(frames) * frameBytes)
        return;
    // Stored before the loop moves the position on, so the time belongs to the batch's first
    // frame. A batch without a time leaves the previous anchor standing.
    if (capturedNs > 0)
        m_anchor.store(m_position, capturedNs / 1000);
    const std::uint32_t age = std::min(ageUs, kFastMostAgeUs);
    // In stereo, 2,500 frames from position 0 leave as packets of 1,024, 1,024 and 452 frames at
    // positions 0, 1,024 and 2,048; a full one takes 12 + 1,024 * 4 = 4,108 bytes.
    for (int offset = 0; offset < frames;) {
        const int count = std::min(frames - offset, kFastMostFrames);
        QByteArray packet(kFastHeaderBytes + count * frameBytes, Qt::Uninitialized);
        char* out = packet.data();
        out[0] = char(m_stream & 0xFF);
        out[1] = char(m_channels);
        qToBigEndian(std::uint16_t(count), out + 2);
        qToBigEndian(m_position, out + 4);
        qToBigEndian(age, out + 8);
        std::copy_n(data.constData() + offset * frameBytes, count * frameBytes, out + kFastHeaderBytes);
        deliver(packet);
        m_position += std::uint32_t(count); // wraps at 2^32, as receivers expect
        offset += count;
    }
}

std::optional<CaptureAnchor> FastPacketSink::anchor() const {
    const auto anchor = m_anchor.load();
    // A time of zero is the starting value and counts as no anchor yet.
    if (!anchor || anchor->second <= 0)
        return std::nullopt;
    return CaptureAnchor{anchor->first, anchor->second};
}

CableFastSink::CableFastSink(std::int64_t stream, QString peer, int channels, const std::shared_ptr<cable::CableMux>& mux)
    : FastPacketSink(stream, std::move(peer), channels)
    , m_mux(mux) {}

bool CableFastSink::isAlive() const {
    const auto mux = m_mux.lock();
    return mux && !mux->isClosed();
}

// The multiplexer can go between `isAlive` and here, so the weak link is locked again; a packet
// lost this way still advances the position in `send`.
void CableFastSink::deliver(QByteArrayView packet) {
    if (const auto mux = m_mux.lock())
        mux->sendAudio(packet);
}

DatagramFastSink::DatagramFastSink(std::int64_t stream, QString peer, int channels, std::uint32_t tag,
                                   const std::shared_ptr<FastDatagrams::Sender>& sender)
    : FastPacketSink(stream, std::move(peer), channels)
    , m_tag(tag)
    , m_sender(sender) {}

bool DatagramFastSink::isAlive() const {
    const auto sender = m_sender.lock();
    return sender && !sender->isClosed();
}

void DatagramFastSink::deliver(QByteArrayView packet) {
    if (const auto sender = m_sender.lock())
        sender->send(packet);
}

LocalFastSink::LocalFastSink(std::int64_t stream, QString peer, int channels, Deliver deliver, std::function<bool()> alive)
    : FastPacketSink(stream, std::move(peer), channels)
    , m_deliver(std::move(deliver))
    , m_alive(std::move(alive)) {}

// Without an `alive` function the sink counts as dead, so `send` builds no packet.
bool LocalFastSink::isAlive() const {
    return m_alive && m_alive();
}

void LocalFastSink::deliver(QByteArrayView packet) {
    if (m_deliver)
        m_deliver(packet);
}

} // namespace parvolan::sound
