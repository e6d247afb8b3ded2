#pragma once

#include "host/audio/fast_sink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

typedef struct soxr* soxr_t;

namespace parvolan::sound {

// What every running capture hands its sound to: the float frames the sound server gives the
// capture on its real-time thread wait here (one second at most), and a thread of their own
// ("velk-capture") converts them to signed 16-bit interleaved frames at 48 kHz, hands each
// converted batch at once to the capture's fast senders and, gathered into larger batches, to the
// owner's delivery. It also measures how long sound waited before it was sent and says how it goes
// every five seconds.
class CaptureStage {
public:
    static constexpr int kOutputRate = 48000;
    using Deliver = std::function<void(const QByteArray&)>;
    using Log = std::function<void(const QString&)>;
    using Clock = std::function<std::int64_t()>; // monotonic nanoseconds
    using Sinks = std::vector<std::shared_ptr<FastSink>>;

    struct Options {
        Log log;
        Clock clock;               // the monotonic clock when empty
        bool startThread = true;   // tests drive `pumpOnce` themselves
        // Moves the capture thread ahead of ordinary threads; heard on that thread as it starts.
        std::function<void()> promote;
    };

    // A stage for a device that gives `inputRate` frames a second, delivering `channels` channels.
    // Throws std::runtime_error("Unsupported sound format") when no conversion exists between them.
    static std::shared_ptr<CaptureStage> create(int inputRate, int channels, Deliver deliver, Options options);
    ~CaptureStage();
    CaptureStage(const CaptureStage&) = delete;
    CaptureStage& operator=(const CaptureStage&) = delete;

    // The server's real-time thread: one pointer per device channel, each to `count` floats, and
    // the monotonic time of the first frame (0 when unknown). Waits only for the short lock.
    void push(const float* const* frames, int channelCount, int count, std::int64_t hostTimeNs);
    // Ends the capture thread at its next wake-up.
    void stop();
    // Replaces the fast senders as a whole.
    void setFast(Sinks sinks);

    // One turn of the capture thread: waits up to 10 ms for sound, converts and hands on what came.
    // Answers whether to go on.
    bool pumpOnce();

    int channels() const { return m_channels; }
    int inputRate() const { return m_inputRate; }
    // Frames now waiting for conversion (for tests of the one-second cap).
    int pendingFrames();

private:
    CaptureStage(int inputRate, int channels, Deliver deliver, Options options);
    void drain(bool flush);
    bool convert(const std::vector<std::vector<float>>& input, QByteArray& out, int& frames);
    std::uint32_t ageUs(std::int64_t hostTimeNs, double fallbackSeconds) const;
    void sayHowItGoes();
    static void run(std::weak_ptr<CaptureStage> stage, std::function<void()> promote);

    const int m_inputRate;
    const int m_channels;
    Deliver m_deliver;
    Log m_log;
    Clock m_clock;
    soxr_t m_resampler = nullptr; // only when the device's rate is not 48 kHz

    std::mutex m_lock; // pending, stopped, fast, firstHeard
    std::vector<std::vector<float>> m_pending;
    bool m_stopped = false;
    Sinks m_fast;
    std::int64_t m_firstHeard = 0;
    std::counting_semaphore<> m_wake{0};

    // The capture thread's own.
    std::vector<std::vector<float>> m_taken;
    QByteArray m_held;
    int m_heldFrames = 0;
    std::int64_t m_lastFlush = 0;
    std::int64_t m_lastReport = 0;
    int m_sentPieces = 0;
    std::int64_t m_sentFrames = 0;
    std::uint32_t m_ageLow = 4294967295u;
    std::uint32_t m_ageHigh = 0;
    std::int64_t m_lastSent = 0;
    double m_longestGapUs = 0;
};

} // namespace parvolan::sound
