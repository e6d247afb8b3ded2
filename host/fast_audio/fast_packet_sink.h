#pragma once

#include "app/services/sound_ring/seq_pair.h"
#include "host/audio/fast_sink.h"
#include "host/transport/fast_udp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan::cable {
class CableMux;
} // namespace parvolan::cable

namespace parvolan::sound {

// One fast audio packet: stream byte, channel count, frames (16 bits), stream position and the
// batch's age in microseconds (32 bits each), all big-endian, then the samples as the capture
// made them (signed 16-bit little-endian, interleaved, 48 kHz).
inline constexpr int kFastHeaderBytes = 12;
inline constexpr int kFastMostFrames = 1024;
inline constexpr std::uint32_t kFastMostAgeUs = 1'000'000;

// Where the stream's positions stand in time: the position of a batch's first frame and when
// that frame was captured, in microseconds of the monotonic clock.
struct CaptureAnchor {
    std::uint32_t position = 0;
    std::int64_t capturedUs = 0;
};

// A fast sender that cuts each converted batch into packets of at most 1,024 frames, numbered by
// a stream position of its own, and hands them to its road. The capture thread alone calls
// `send`, so the position needs no lock.
class FastPacketSink : public FastSink {
public:
    FastPacketSink(std::int64_t stream, QString peer, int channels, std::uint32_t firstPosition = 0);

    void send(const QByteArray& data, int frames, std::uint32_t ageUs, std::int64_t capturedNs) final;
    // The last batch sent with a capture time; any thread. A receiver times its playout by it:
    // the packets carry their age, not the way they took.
    std::optional<CaptureAnchor> anchor() const;

    std::int64_t stream() const { return m_stream; }
    const QString& peer() const { return m_peer; }
    int channels() const { return m_channels; }
    std::uint32_t position() const { return m_position; }
    // The datagram stream's tag; none for the cable.
    virtual std::optional<std::uint32_t> tag() const { return std::nullopt; }

protected:
    virtual void deliver(QByteArrayView packet) = 0;

private:
    const std::int64_t m_stream;
    const QString m_peer;
    const int m_channels;
    std::uint32_t m_position;
    // The capture thread must not wait on a reader: the anchor's two words travel as a pair.
    fastaudio::SeqPair<std::uint32_t, std::int64_t> m_anchor{0, 0};
};

// Packets over a phone's USB cable, as the multiplexer's audio frames. Holds the multiplexer
// weakly: once the cable goes, nothing is sent and the sink says it is dead.
class CableFastSink final : public FastPacketSink {
public:
    CableFastSink(std::int64_t stream, QString peer, int channels, const std::shared_ptr<cable::CableMux>& mux);
    bool isAlive() const override;

private:
    void deliver(QByteArrayView packet) override;
    const std::weak_ptr<cable::CableMux> m_mux;
};

// Packets sealed into datagrams by a sender of the datagram endpoint, held weakly: a sender that
// was replaced or forgotten is closed, and so is the sink.
class DatagramFastSink final : public FastPacketSink {
public:
    DatagramFastSink(std::int64_t stream, QString peer, int channels, std::uint32_t tag,
                     const std::shared_ptr<FastDatagrams::Sender>& sender);
    bool isAlive() const override;
    std::optional<std::uint32_t> tag() const override { return m_tag; }

private:
    void deliver(QByteArrayView packet) override;
    const std::uint32_t m_tag;
    const std::weak_ptr<FastDatagrams::Sender> m_sender;
};

// Packets for a player of this process (the own copy of this computer's sound): handed over in
// place while `alive` says that player is there.
class LocalFastSink final : public FastPacketSink {
public:
    using Deliver = std::function<void(QByteArrayView packet)>;
    LocalFastSink(std::int64_t stream, QString peer, int channels, Deliver deliver, std::function<bool()> alive);
    bool isAlive() const override;

private:
    void deliver(QByteArrayView packet) override;
    const Deliver m_deliver;
    const std::function<bool()> m_alive;
};

} // namespace parvolan::sound
