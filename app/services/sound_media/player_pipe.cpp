#include "app/services/sound_media/player_pipe.h"

#include "app/core/async/detached.h"
#include "app/services/sound_sharing/audio_io.h"
#include "app/services/sound_sharing/audio_packet.h"

#include <algorithm>
#include <vector>

namespace parvolan {

namespace {

constexpr std::int64_t framesToUs(std::int64_t frames) { return frames * 1'000'000 / kSampleRate; }

} // namespace

Task<void> PlayerPipe::writeCounted(QPointer<AudioIO> io, QString id, std::vector<std::int16_t> samples,
                                    std::int64_t frames, Clock clock, std::shared_ptr<State> state) {
    if (!io)
        co_return;
    const std::int64_t queued = co_await io->write(std::move(id), std::move(samples));
    state->inFlight -= frames;
    if (queued < 0) {
        state->broken = true;
        co_return;
    }
    // The host counts in its answer both the frames its ring holds and those the sound server
    // took and has not yet played, up to the output's delay as the server says it now: the
    // answer is the time until the newest frame is heard. The latency told at opening is only a
    // floor until then; adding it again would play every frame early by it, and by a different
    // amount on each computer, whose servers ran at other cycles when their players opened.
    state->writtenUntil = clock() + framesToUs(queued + state->inFlight);
}

PlayerPipe::PlayerPipe(AudioIO& io, QString id, int channels, std::int64_t latencyUs, Clock clock)
    : m_io(&io), m_id(std::move(id)), m_channels(channels), m_latencyUs(latencyUs), m_clock(std::move(clock)) {}

void PlayerPipe::write(std::span<const std::int16_t> samples) {
    if (m_state->broken || samples.empty())
        return;
    const std::int64_t frames = std::int64_t(samples.size()) / m_channels;
    m_state->writtenUntil = std::max(m_state->writtenUntil, m_clock() + m_latencyUs) + framesToUs(frames);
    m_state->inFlight += frames;
    m_state->total += frames;
    startDetached(writeCounted(QPointer<AudioIO>(m_io), m_id, std::vector<std::int16_t>(samples.begin(), samples.end()),
                               frames, m_clock, m_state),
                  QStringLiteral("Sound players"));
}

} // namespace parvolan
