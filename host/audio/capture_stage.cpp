/*
 * Takes sound off the real-time thread and turns it into 16-bit batches on a worker thread. push
 * appends each buffer to per-channel lists under m_lock; pumpOnce wakes on a signal or a timeout
 * and has drain swap those lists out, so that converting, sending and delivering run without the
 * lock. A batch goes to the fast senders straight away and is also added to m_held, which the
 * owner's delivery gets in larger pieces. The stage is shared by pointer, and its thread holds
 * only a weak one between turns.
 */
#include "host/audio/capture_stage.h"

#include <soxr.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace parvolan::sound {

namespace {

// The clock used when the options give none. The times passed to push must be on the same clock,
// since ageUs subtracts one from the other.
std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Scaling by 32768 maps -1.0 to -32768 and 0.5 to 16384. The clamp is needed even for 1.0, which
// gives 32768, one more than the type holds.
std::int16_t toSample(float value) {
    const long scaled = std::lrint(static_cast<double>(value) * 32768.0);
    return static_cast<std::int16_t>(std::clamp<long>(scaled, -32768, 32767));
}

} // namespace

CaptureStage::CaptureStage(int inputRate, int channels, Deliver deliver, Options options)
    : m_inputRate(inputRate), m_channels(channels), m_deliver(std::move(deliver)), m_log(std::move(options.log)),
      m_clock(options.clock ? std::move(options.clock) : Clock(&monotonicNs)) {}

std::shared_ptr<CaptureStage> CaptureStage::create(int inputRate, int channels, Deliver deliver, Options options) {
    // convert hands the resampler at most two channel planes, hence the upper limit.
    if (inputRate <= 0 || channels < 1 || channels > 2)
        throw std::runtime_error("Unsupported sound format");
    // Both are read here because options is moved into the constructor below.
    const bool startThread = options.startThread;
    std::function<void()> promote = options.promote;
    std::shared_ptr<CaptureStage> stage(new CaptureStage(inputRate, channels, std::move(deliver), std::move(options)));
    if (inputRate != kOutputRate) {
        // One resampler for the stage's whole life, never told the stream ended, so that
        // conversion runs on without seams from batch to batch.
        soxr_error_t error = nullptr;
        // Separate float channels in, as m_taken keeps them; interleaved 16-bit out, as the
        // senders take them.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        stage->m_resampler = soxr_create(inputRate, kOutputRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
        if (error || !stage->m_resampler)
            throw std::runtime_error("Unsupported sound format");
    }
    // The second that push may keep, plus 8192 frames for the buffer it appends before trimming,
    // so that buffers up to that size cause no allocation on the real-time thread. At 44100 Hz
    // that is 52292 frames.
    const std::size_t room = static_cast<std::size_t>(inputRate) + 8192;
    stage->m_pending.resize(static_cast<std::size_t>(channels));
    stage->m_taken.resize(static_cast<std::size_t>(channels));
    for (std::size_t c = 0; c < stage->m_pending.size(); ++c) {
        stage->m_pending[c].reserve(room);
        stage->m_taken[c].reserve(room);
    }
    stage->m_lastFlush = stage->m_lastReport = stage->m_clock();
    // Detached rather than joined: the last pointer to the stage may be let go on this very
    // thread, which could not join itself.
    if (startThread)
        std::thread(&CaptureStage::run, std::weak_ptr<CaptureStage>(stage), std::move(promote)).detach();
    return stage;
}

CaptureStage::~CaptureStage() {
    if (m_resampler)
        soxr_delete(m_resampler);
}

void CaptureStage::run(std::weak_ptr<CaptureStage> weak, std::function<void()> promote) {
    pthread_setname_np(pthread_self(), "velk-capture");
    if (promote)
        promote();
    {
        // The thread holds the stage only while it works: once its owners let go, it ends at the
        // next wake-up.
        if (auto stage = weak.lock())
            stage->m_lastFlush = stage->m_lastReport = stage->m_clock();
    }
    while (true) {
        std::shared_ptr<CaptureStage> stage = weak.lock();
        if (!stage || !stage->pumpOnce())
            return;
    }
}

void CaptureStage::push(const float* const* frames, int channelCount, int count, std::int64_t hostTimeNs) {
    if (count <= 0 || !frames || channelCount <= 0)
        return;
    bool haveFast = false;
    {
        std::lock_guard guard(m_lock);
        // Only the first buffer of a batch sets the time, so the age is counted from the start of
        // the batch and not from its newest buffer.
        if (m_pending[0].empty())
            m_firstHeard = hostTimeNs;
        for (int i = 0; i < m_channels; ++i) {
            std::vector<float>& list = m_pending[static_cast<std::size_t>(i)];
            // With equal counts each channel is copied as it is. A mono stage averages the
            // device's channels, so 0.2 and 0.6 give 0.4. A stereo stage fed any other count gets
            // the device's first channel on both sides.
            if (channelCount == m_channels) {
                list.insert(list.end(), frames[i], frames[i] + count);
            } else if (m_channels != 1) {
                list.insert(list.end(), frames[0], frames[0] + count);
            } else {
                const float share = 1.0f / static_cast<float>(channelCount);
                for (int f = 0; f < count; ++f) {
                    float sum = 0;
                    for (int c = 0; c < channelCount; ++c)
                        sum += frames[c][f];
                    list.push_back(sum * share);
                }
            }
        }
        // At most one second waits; the newest survives a starved thread.
        const std::size_t cap = static_cast<std::size_t>(m_inputRate);
        // The oldest frames go: at 48000 Hz, 47800 waiting and 512 new make 48312, so 312 are
        // erased from the front of each channel.
        if (m_pending[0].size() > cap) {
            const std::size_t excess = m_pending[0].size() - cap;
            for (std::vector<float>& list : m_pending)
                list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(excess, list.size())));
        }
        haveFast = !m_fast.empty();
    }
    // With fast senders every buffer wakes the thread; without, its 10 ms timeout does.
    if (haveFast)
        m_wake.release();
}

// Returns without waiting for the thread, so a delivery already under way may still finish
// afterwards. Sound still pending is not converted any more.
void CaptureStage::stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    m_wake.release();
}

// A drain already running works on its own copy of the list, so a sender removed here may still
// get one more batch.
void CaptureStage::setFast(Sinks sinks) {
    std::lock_guard guard(m_lock);
    m_fast = std::move(sinks);
}

int CaptureStage::pendingFrames() {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_pending[0].size());
}

bool CaptureStage::pumpOnce() {
    (void)m_wake.try_acquire_for(std::chrono::milliseconds(10));
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            return false;
    }
    const std::int64_t now = m_clock();
    // Just under the 10 ms wait, so a turn that timed out flushes, while turns woken early by push
    // do so only once 9.5 ms have gone by.
    const bool flush = now - m_lastFlush >= 9'500'000;
    if (flush)
        m_lastFlush = now;
    drain(flush);
    if (m_clock() - m_lastReport >= 5'000'000'000LL) {
        m_lastReport = m_clock();
        sayHowItGoes();
    }
    return true;
}

void CaptureStage::drain(bool flush) {
    Sinks fast;
    std::int64_t firstHeard = 0;
    {
        std::lock_guard guard(m_lock);
        // Swapped, not copied: both sides keep their reserved room.
        for (std::size_t c = 0; c < m_pending.size(); ++c) {
            // Cleared before the swap, so that push gets back empty lists.
            m_taken[c].clear();
            m_taken[c].swap(m_pending[c]);
        }
        // Copied so that the sends below need no lock; a slow sender then does not hold up push on
        // the real-time thread.
        fast = m_fast;
        firstHeard = m_firstHeard;
    }
    const std::size_t taken = m_taken[0].size();
    QByteArray converted;
    int frames = 0;
    if (taken > 0 && convert(m_taken, converted, frames) && frames > 0) {
        if (!fast.empty()) {
            // Without a capture time the batch's own length stands in: 480 frames at 48000 Hz
            // count as 10 ms.
            const std::uint32_t age = ageUs(firstHeard, static_cast<double>(taken) / m_inputRate);
            const std::int64_t now = m_clock();
            // Taken from the age rather than the capture's own time, so that the two always agree.
            const std::int64_t captured = now - std::int64_t(age) * 1000;
            for (const auto& sink : fast)
                sink->send(converted, frames, age, captured);
            // Zero means that nothing was sent before, so there is no gap to measure yet.
            if (m_lastSent != 0)
                m_longestGapUs = std::max(m_longestGapUs, static_cast<double>(now - m_lastSent) / 1000.0);
            m_lastSent = now;
            ++m_sentPieces;
            m_sentFrames += frames;
            m_ageLow = std::min(m_ageLow, age);
            m_ageHigh = std::max(m_ageHigh, age);
        }
        m_held.append(converted);
        m_heldFrames += frames;
    }
    if (m_held.isEmpty())
        return;
    // With fast senders the wake-ups are frequent, so delivery waits for 480 frames (10 ms) or a
    // flush: of two 256-frame batches the first is held and the second brings 512 and delivers.
    // Without them whatever is held goes out each turn.
    if (!flush && !fast.empty() && m_heldFrames < 480)
        return;
    if (m_deliver)
        m_deliver(m_held);
    m_held.clear();
    m_heldFrames = 0;
}

bool CaptureStage::convert(const std::vector<std::vector<float>>& input, QByteArray& out, int& frames) {
    const std::size_t n = input[0].size();
    const auto channels = static_cast<std::size_t>(m_channels);
    if (!m_resampler) {
        out.resize(static_cast<qsizetype>(n * channels * 2));
        auto* samples = reinterpret_cast<std::int16_t*>(out.data());
        for (std::size_t f = 0; f < n; ++f) {
            for (std::size_t c = 0; c < channels; ++c)
                samples[f * channels + c] = toSample(input[c][f]);
        }
        frames = static_cast<int>(n);
        return true;
    }
    // The length expected from the two rates plus 64 frames, since the resampler may also give out
    // sound held back from earlier batches. For 441 frames at 44100 Hz that is 480 + 64 = 544.
    const std::size_t capacity = static_cast<std::size_t>(
        static_cast<double>(kOutputRate) * static_cast<double>(n) / m_inputRate) + 64;
    out.resize(static_cast<qsizetype>(capacity * channels * 2));
    const float* planes[2] = {input[0].data(), channels > 1 ? input[1].data() : nullptr};
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t error = soxr_process(m_resampler, planes, n, &used, out.data(), capacity, &made);
    // No output need not be an error: the resampler can take in a short batch and give it out with
    // a later one. Either way drain has nothing to send this turn.
    if (error || made == 0)
        return false;
    out.resize(static_cast<qsizetype>(made * channels * 2));
    frames = static_cast<int>(made);
    return true;
}

// Microseconds from 0 to one second. A time of 0 means unknown and selects the fallback; a time at
// or after now gives 0, so the unsigned result cannot wrap round.
std::uint32_t CaptureStage::ageUs(std::int64_t hostTimeNs, double fallbackSeconds) const {
    if (hostTimeNs == 0)
        return static_cast<std::uint32_t>(std::clamp(fallbackSeconds * 1e6, 0.0, 1e6));
    const std::int64_t now = m_clock();
    if (now <= hostTimeNs)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>((now - hostTimeNs) / 1000, 1'000'000));
}

void CaptureStage::sayHowItGoes() {
    // The first test also keeps the average below from dividing by zero.
    if (m_sentPieces > 0 && m_log) {
        m_log(QStringLiteral("VelkAudio fast sent %1 pieces, %2 frames each, age %3-%4 ms, longest gap %5 ms")
                  .arg(m_sentPieces)
                  .arg(m_sentFrames / m_sentPieces)
                  .arg(m_ageLow / 1000)
                  .arg(m_ageHigh / 1000)
                  .arg(QString::asprintf("%.1f", m_longestGapUs / 1000.0)));
    }
    // Reset even when nothing was logged. The lowest age starts at the largest value so that the
    // first batch replaces it. m_lastSent stays, so a pause that spans two reports still shows as
    // a gap.
    m_sentPieces = 0;
    m_sentFrames = 0;
    m_ageLow = 4294967295u;
    m_ageHigh = 0;
    m_longestGapUs = 0;
}

} // namespace parvolan::sound
