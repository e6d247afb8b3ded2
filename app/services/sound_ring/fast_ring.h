#pragma once

// Plain C++ with no Qt: the host's low-latency player calls `read` on the sound device's real-time
// thread, where nothing may lock, allocate or wait on the event loop.

#include "app/services/sound_ring/seq_pair.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace parvolan::fastaudio {

// What `FastRing::stats` hands the main thread, in the order the player lists them.
struct FastRingStats {
    double bufferedMs = 0;
    double targetMs = 0;
    double rateOffsetPpm = 0;
    double lastAgeMs = 0;
    double scheduleAgeMs = 0;
    float peak = 0;
    std::uint64_t underruns = 0;
    std::uint64_t concealedFrames = 0;
    std::uint64_t latePackets = 0;
    std::uint64_t shifts = 0;
    std::uint64_t packets = 0;
    bool playing = false;
    double latenessSpreadMs = 0;
    double longestGapMs = 0;
    double jitterTargetMs = 0;
    // The stream position (the packets' own numbering, with the fraction the playout rate leaves)
    // of the first frame the last live read rendered, and the time of that read: with the output's
    // delay it says when a given frame is heard. A position below 0: nothing played yet.
    double playedPosition = -1;
    double playedAtUs = 0;
    // The newest packet's length: the playout is timed from the end of the packets due.
    double packetMs = 0;
};

// The jitter and drift ring of one low-latency player: one thread writes packets of 48 kHz frames
// as they arrive, the device's render thread reads them, and the ring in between learns how late
// packets come, keeps a playout target behind the newest frame, follows the sender's clock within
// ±500 ppm, splices when far off, conceals gaps and ramps the volume. Frames are found by their
// stream position and pass from writer to reader through per-slot stamps, so no lock is needed.
// Times are microseconds of a monotonic clock; every call takes its time from the caller so tests
// and simulations drive it without waiting.
class FastRing {
public:
    static constexpr int kRingFrames = 32768;
    static constexpr int kMaxPacketFrames = 8192;
    static constexpr int kMinTarget = 192;
    static constexpr int kMargin = 48;
    static constexpr int kMaxKeep = 12288;
    static constexpr int kSpliceWindow = 240;

    FastRing(int channels, bool wifi);
    FastRing(const FastRing&) = delete;
    FastRing& operator=(const FastRing&) = delete;

    // The writing thread only. `nowUs` below 0 takes the monotonic clock.
    void write(std::uint32_t position, const std::int16_t* samples, int frames, std::uint32_t ageUs,
               double nowUs = -1);
    // The render thread only: fills frames × channels floats.
    void read(float* out, int frames, float volume, double nowUs = -1);
    // Any thread (the main thread in the player): resets the peak and the spans it reports.
    FastRingStats stats();
    // The player's keep-in-step delay in frames, held to 0 … 12,288.
    void setKeep(int frames);

    int channels() const { return channels_; }
    // How long after its capture a frame arrives on the best schedule of the last two seconds,
    // the one the playout is timed from, as far as the packets' ages tell (the way here is not
    // in them): the least lateness less the least lateness once each packet's age is taken off.
    // An average of the ages would put a sender whose packets leave unevenly early or late.
    double scheduleAgeMs() const { return scheduleAge_.load(std::memory_order_relaxed) / 1000.0; }
    std::int64_t writtenEnd() const { return writtenEnd_.load(std::memory_order_acquire); }

    // Microseconds of the monotonic clock, as `write` and `read` take it when given none.
    static double monotonicUs();

private:
    friend class FastRingProbe; // tests reach the estimator's inputs and the aim

    static double playoutRate(double err, double skew);
    int aim(int n);
    double dueEnd(double nowUs) const;
    void fadeOut(float* out, int n, float volume);
    void publish();
    int shift(int want, std::int64_t end, int n);
    void render(float* out, int n, double& position, double rate, bool live);
    void crossFade(float* out, int n);
    void applyVolume(float* out, int n, float volume);
    void noteArrival(std::int64_t index, int frames, std::uint32_t ageUs, double nowUs);
    void measureSkew(double nowUs, double lateness);
    void remember(double nowUs, double excess);
    void figure(double nowUs);
    bool present(std::int64_t index) const;
    // Write side: every frame of the packet at `index` was written before.
    bool seen(std::int64_t index, int frames) const;
    float sampleAt(std::int64_t index, int channel) const;
    float monoAt(std::int64_t index) const;

    static constexpr int kBuckets = 8;
    static constexpr int kBins = 800;
    static constexpr int kSpikes = 128;
    static constexpr int kSkewPoints = 30;

    struct Spike {
        double time = 0;
        double peak = 0;
    };
    struct SkewPoint {
        double time = 0;
        double least = 0;
    };

    const int channels_;
    const int cap_;
    const int floor_;
    const int spikeRank_;
    const double spikeHold_;

#ifdef PARVOLAN_RING_PLAIN_SAMPLES
    // The thread-check build keeps samples plain: relaxed atomics would hide from it whether the
    // stamps alone order every sample read after its write.
    struct Sample {
        std::int16_t value;
        void store(std::int16_t v, std::memory_order) { value = v; }
        std::int16_t load(std::memory_order) const { return value; }
    };
#else
    // Samples are relaxed atomics so that a slot overwritten while the render side reads it is a
    // stale sample, not undefined behaviour; the stamp says which frame a slot holds.
    using Sample = std::atomic<std::int16_t>;
#endif
    std::unique_ptr<Sample[]> samples_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> stamps_;

    // Write side.
    bool haveLast_ = false;
    bool jumped_ = false;
    std::uint32_t lastPosition_ = 0;
    std::int64_t lastIndex_ = 0;
    double lastArrival_ = 0;
    double base_ = 0;
    std::array<std::int64_t, kBuckets> bucketIds_{};
    std::array<double, kBuckets> bucketLeast_{};
    std::array<double, kBuckets> bucketLeastCaptured_{}; // the same, each packet's age taken off
    std::array<double, kBins> histogram_{};
    double histogramTotal_ = 0;
    double histogramTime_ = 0;
    double p90_ = 0;
    bool inSpike_ = false;
    double spikePeak_ = 0;
    std::array<Spike, kSpikes> spikes_{};
    int spikeNext_ = 0;
    int spikeCount_ = 0;
    std::int64_t arrivals_ = 0;
    double nextFigure_ = 0;
    std::array<SkewPoint, kSkewPoints> skewPoints_{};
    int skewNext_ = 0;
    int skewCount_ = 0;
    double windowStart_ = 0;
    double windowLeast_ = 0;

    // Between the sides: single words, each read lock-free by the other side.
    std::atomic<std::int64_t> writtenEnd_{0};
    std::atomic<std::int64_t> readFloor_{0};
    std::atomic<std::uint32_t> lastAge_{0};
    std::atomic<double> scheduleAge_{0};
    std::atomic<int> lateTarget_{-1};
    std::atomic<int> lastFrames_{0};
    std::atomic<int> keep_{0};
    std::atomic<int> jitterTarget_{384};
    std::atomic<double> baseline_{0};
    std::atomic<double> skew_{0};
    std::atomic<std::uint64_t> packets_{0};
    std::atomic<std::uint64_t> late_{0};
    std::atomic<std::uint64_t> concealed_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> shifts_{0};
    std::atomic<float> peak_{0};
    std::atomic<double> shownBuffered_{0};
    std::atomic<double> shownTarget_{384};
    std::atomic<double> shownPpm_{0};
    std::atomic<bool> shownPlaying_{false};
    std::atomic<double> leastOffset_{1e18};
    std::atomic<double> mostOffset_{-1e18};
    std::atomic<double> longestGap_{0};
    // The stream position less the ring's index, modulo 2^32: the index a packet was put at.
    std::atomic<std::int64_t> positionBase_{0};
    // The played index and its time travel as a pair.
    SeqPair<double, double> played_{-1.0, 0.0};

    // Read side.
    bool playing_ = false;
    bool reprime_ = false;
    int stallFrames_ = 0;
    std::int64_t primeStart_ = -1;
    double readPosition_ = 0;
    double rate_ = 1.0;
    double smoothedLevel_ = 0;
    double farTime_ = 0;
    double veryFarTime_ = 0;
    double lowerTime_ = 0;
    double boostClock_ = 0;
    int boost_ = 0;
    int target_ = 384;
    int keepSeen_ = 0;
    double oldPosition_ = 0;
    int crossfadeLeft_ = 0;
    float fadeGain_ = 0;
    float lastVolume_ = 0;
    std::array<float, 2> lastFrame_{};
    std::vector<float> crossfadeScratch_;
    std::array<float, kSpliceWindow> spliceReference_{};
    std::array<float, 3 * kSpliceWindow + 1> spliceCandidates_{};
};

} // namespace parvolan::fastaudio
