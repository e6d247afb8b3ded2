/*
 * Plays 16-bit interleaved samples through a PipeWire stream. write appends to a ring buffer and
 * process, called by the stream, drains it as floats and fills gaps with silence. Both hold m_lock
 * while they touch the ring and its timing, and write uses the time left by process to tell how
 * many frames lie ahead of what is heard.
 */
#include "host/audio/audio_player.h"

#include <pipewire/pipewire.h>

#include <cmath>
#include <ctime>

namespace parvolan::sound {

AudioPlayer::AudioPlayer(int channels)
    : m_channels(channels), m_ring(static_cast<std::size_t>(channels) * kRate, 0) {}

std::unique_ptr<AudioPlayer> AudioPlayer::create(SoundServer& server, int channels, const QString& device,
                                                 QString* error) {
    if (channels < 1 || channels > 64) {
        if (error)
            *error = QStringLiteral("Bad format");
        return nullptr;
    }
    std::unique_ptr<AudioPlayer> player(new AudioPlayer(channels));
    AudioStream::Options options;
    options.channels = channels;
    options.nodeName = QStringLiteral("parvolan-player");
    options.target = device;
    // About 21 ms a cycle: the library keeps its own time from the answers of "write", so a
    // longer cycle costs it nothing, while a busy machine misses fewer of them.
    options.latency = QStringLiteral("1024/48000");
    options.stayOnTarget = !device.isEmpty();
    // The callback gets the player's raw address, so the player is made on the heap first; if
    // opening fails it is destroyed again on return.
    player->m_stream = AudioStream::open(server, options, &AudioPlayer::process, player.get(), error);
    if (!player->m_stream)
        return nullptr;
    return player;
}

AudioPlayer::~AudioPlayer() {
    // The stream goes first: its callback reads this player.
    m_stream.reset();
}

std::int64_t AudioPlayer::nowNs() {
    // PipeWire stamps its stream times with the same monotonic clock, so write can compare the two
    // directly.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool AudioPlayer::failed() const {
    return !m_stream || m_stream->failed();
}

std::optional<int> AudioPlayer::latencyMs() const {
    const std::int64_t ns = m_latencyNs.load();
    // A negative value stands for no measurement; otherwise 42,600,000 ns gives 43 ms.
    if (ns < 0)
        return std::nullopt;
    return static_cast<int>(std::lround(static_cast<double>(ns) / 1e6));
}

void AudioPlayer::process(void* data, pw_stream* stream) {
    auto* self = static_cast<AudioPlayer*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_buffer* spa = buffer->buffer;
    auto* out = static_cast<float*>(spa->datas[0].data);
    if (!out) {
        // A dequeued buffer has to go back even when unusable, or the stream would run out of
        // them.
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    const int channels = self->m_channels;
    const std::uint32_t stride = sizeof(float) * static_cast<std::uint32_t>(channels);
    // Counts frames: with two channels the stride is 8 bytes, so 8192 bytes hold 1024. A request
    // of 0 gives no hint and leaves the whole buffer to fill.
    std::uint64_t wanted = spa->datas[0].maxsize / stride;
    if (buffer->requested > 0 && buffer->requested < wanted)
        wanted = buffer->requested;

    pw_time time{};
    const bool timed = pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.rate.denom > 0;
    {
        std::lock_guard guard(self->m_lock);
        if (timed) {
            // The first frame of this cycle is heard `delay` after `now`; the next cycle's after it.
            const std::int64_t delayNs = time.delay * 1'000'000'000LL * time.rate.num / time.rate.denom;
            const std::int64_t cycleNs = static_cast<std::int64_t>(wanted) * 1'000'000'000LL / kRate;
            self->m_nextOutNs = time.now + delayNs + cycleNs;
            self->m_latencyNs = delayNs + cycleNs;
        }
        const std::size_t length = self->m_ring.size();
        const std::size_t available = self->m_count / static_cast<std::size_t>(channels);
        const std::size_t n = std::min<std::size_t>(available, wanted);
        std::size_t at = self->m_head;
        for (std::size_t f = 0; f < wanted; ++f) {
            for (int c = 0; c < channels; ++c) {
                float value = 0;
                if (f < n) {
                    value = static_cast<float>(self->m_ring[at]) / 32768.0f;
                    at = at + 1 == length ? 0 : at + 1;
                }
                out[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = value;
            }
        }
        self->m_head = at;
        self->m_count -= n * static_cast<std::size_t>(channels);
        // Counts running dry once, not idle silence. With 1500 frames queued and cycles of 1024,
        // the second cycle plays 476 and counts one underrun; m_fed then turns false, so later
        // empty cycles do not count.
        if (n < wanted && self->m_fed)
            self->m_underruns.fetch_add(1, std::memory_order_relaxed);
        self->m_fed = self->m_count > 0;
    }
    spa->datas[0].chunk->offset = 0;
    spa->datas[0].chunk->stride = static_cast<int32_t>(stride);
    spa->datas[0].chunk->size = static_cast<uint32_t>(wanted * stride);
    pw_stream_queue_buffer(stream, buffer);
}

// Expects whole frames, as a partial one would shift the channels. A trailing odd byte is ignored,
// and empty input just returns the current lead.
int AudioPlayer::write(const QByteArray& samples) {
    const qsizetype total = samples.size() / 2;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.constData());
    std::lock_guard guard(m_lock);
    const std::size_t length = m_ring.size();
    for (qsizetype i = 0; i < total; ++i) {
        // Low byte first: 0x34 0x12 becomes 4660, and 0xFF 0xFF becomes -1.
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        // A full ring drops its oldest sample, so write never waits.
        if (m_count == length) {
            m_head = (m_head + 1) % length;
            --m_count;
        }
        m_ring[(m_head + m_count) % length] = value;
        ++m_count;
    }
    if (m_count > 0)
        m_fed = true;
    double ahead = static_cast<double>(m_count) / m_channels;
    const std::int64_t now = nowNs();
    // Adds the time until the next cycle is heard: 480 queued frames and 10 ms give 480 + kRate /
    // 100. A time already past adds nothing.
    if (m_nextOutNs > now)
        ahead += static_cast<double>(m_nextOutNs - now) * kRate / 1e9;
    return static_cast<int>(std::lround(ahead));
}

} // namespace parvolan::sound
