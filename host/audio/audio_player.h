#pragma once

#include "host/audio/audio_stream.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pw_stream;

namespace parvolan::sound {

class SoundServer;

// Plays the 16-bit sound the library writes on one output device: a one-second ring of
// interleaved samples that the stream's process callback turns into floats each cycle, with
// silence for whatever has not arrived. It plays from creation, and an underrun changes nothing:
// the next samples play as soon as they come.
class AudioPlayer {
public:
    static constexpr int kRate = 48000;

    // `device` is a device's node name; empty for the default output, which the player then
    // follows when it changes. Fails with `error` set ("Bad format", or the server's reason).
    static std::unique_ptr<AudioPlayer> create(SoundServer& server, int channels, const QString& device, QString* error);
    ~AudioPlayer();

    // Stores the samples (signed 16-bit little-endian; a trailing odd byte is ignored), dropping the
    // oldest when the ring is full; answers the frames that will play before the newest of them:
    // those waiting in the ring plus those handed to the server and not yet heard.
    int write(const QByteArray& samples);
    // The time from handing a frame to the server to hearing it, once the first cycle has run.
    std::optional<int> latencyMs() const;
    // Whether the stream ended (the server went away or refused it).
    bool failed() const;
    // Cycles that found fewer frames than they needed while sound was coming in.
    std::uint64_t underruns() const { return m_underruns.load(); }
    int channels() const { return m_channels; }
    std::uint32_t nodeId() const { return m_stream ? m_stream->nodeId() : 0; }

    // Monotonic nanoseconds, the clock the server's times are on.
    static std::int64_t nowNs();

private:
    explicit AudioPlayer(int channels);
    static void process(void* data, pw_stream* stream);

    const int m_channels;
    std::mutex m_lock; // the ring, head, count and nextOut
    std::vector<std::int16_t> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::int64_t m_nextOutNs = 0;
    bool m_fed = false;
    std::atomic<std::int64_t> m_latencyNs{-1};
    std::atomic<std::uint64_t> m_underruns{0};
    std::unique_ptr<AudioStream> m_stream;
};

} // namespace parvolan::sound
