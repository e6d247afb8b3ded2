/*
 * Carries 48 kHz sound from a writing thread to a reading one through a lock-free ring, and
 * decides how far behind the arrivals to play. write places packets by their position, stamps each
 * slot and lets noteArrival learn how late packets come; figure turns that into a target. read
 * follows the target by tiny rate changes or, when far off, by a spliced jump. The two sides meet
 * only in atomics: the writer publishes the end of the data and its estimates, the reader the
 * floor below which frames are too late. stats reads what both publish.
 */
#include "app/services/sound_ring/fast_ring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace parvolan::fastaudio {

namespace {

// Frames and microseconds convert by multiplying first and dividing last, so whole numbers of
// frames stay whole (250 µs is exactly 12 frames, not 11.999…).
double framesIn(double us) { return us * 48000.0 / 1000000.0; }
double usOf(double frames) { return frames * 1000000.0 / 48000.0; }
constexpr double kBucketUs = 250000.0;
constexpr double kBinUs = 250.0;
constexpr double kHistogramTau = 10000000.0;
constexpr double kSpikeWindowUs = 60000000.0;
constexpr double kSkewWindowUs = 2000000.0;
constexpr double kMaxSkew = 0.0005;
constexpr double kSmoothing = 0.3;
constexpr float kFadeStep = 1.0f / 64.0f;
constexpr int kCrossfadeScratchFrames = 4096;
// Masking picks the slot of an index only because the ring's length is a power of two, which any
// new length must remain.
constexpr std::int64_t kMask = FastRing::kRingFrames - 1;

// Names the lap an index belongs to. Indices one ring length apart share a slot but differ by one
// in stamp, so old data is not taken for new; the added 1 keeps 0 free to mean a slot that was not
// written.
std::uint32_t stampOf(std::int64_t index) {
    return static_cast<std::uint32_t>(index / FastRing::kRingFrames + 1);
}

// Lowers or raises a span the statistics exchange away, without losing a value to a race with
// that exchange.
void lowerTo(std::atomic<double>& value, double candidate) {
    double seen = value.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends as soon as the stored value is already as
    // low as the candidate.
    while (candidate < seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

void raiseTo(std::atomic<double>& value, double candidate) {
    double seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

} // namespace

double FastRing::monotonicUs() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<double>(ns) / 1000.0;
}

// Sizes are in frames. On wifi the jitter target may reach 12,480 (260 ms) and starts from 2,880
// (60 ms); otherwise the limits are 60 ms and 8 ms. The spike rank decides which peak counts: the
// largest on wifi, the third largest otherwise, so there one or two odd spikes do not raise the
// delay.
FastRing::FastRing(int channels, bool wifi)
    : channels_(channels >= 2 ? 2 : 1),
      cap_(wifi ? 12480 : 2880),
      floor_(wifi ? 2880 : 384),
      spikeRank_(wifi ? 0 : 2),
      spikeHold_(wifi ? 10000000.0 : 5000000.0),
      samples_(new Sample[static_cast<std::size_t>(kRingFrames) * channels_]),
      stamps_(new std::atomic<std::uint32_t>[kRingFrames]),
      crossfadeScratch_(static_cast<std::size_t>(kCrossfadeScratchFrames) * channels_) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kRingFrames) * channels_; ++i)
        samples_[i].store(0, std::memory_order_relaxed);
    for (int i = 0; i < kRingFrames; ++i)
        stamps_[i].store(0, std::memory_order_relaxed);
    // Marks the buckets as empty; noteArrival skips this id when it looks for the least lateness.
    bucketIds_.fill(-1);
}

void FastRing::setKeep(int frames) {
    keep_.store(std::clamp(frames, 0, kMaxKeep), std::memory_order_relaxed);
}

// Maps the sender's 32-bit position to a 64-bit index, drops copies and late packets, stores the
// rest and times them. The index state is plain, not atomic, so one thread at a time may call it.
// A negative nowUs means the current time.
void FastRing::write(std::uint32_t position, const std::int16_t* samples, int frames, std::uint32_t ageUs,
                     double nowUs) {
    if (samples == nullptr || frames < 1 || frames > kMaxPacketFrames)
        return;
    std::int64_t index = 0;
    if (!haveLast_) {
        // Starting one lap up leaves room below for packets that belong before the first one to
        // arrive, without reaching negative indices.
        index = kRingFrames;
        haveLast_ = true;
    } else {
        // Unsigned subtraction read as signed survives the wrap of the position: from
        // 4,294,967,168 to 128 gives 256.
        const auto d = static_cast<std::int32_t>(position - lastPosition_);
        if (d >= -kRingFrames && d <= kRingFrames) {
            index = lastIndex_ + d;
        } else {
            // Far from the stream so far: start anew past everything the reader may still hold,
            // so it underruns, waits and starts again there.
            index = writtenEnd_.load(std::memory_order_relaxed) + kRingFrames;
            jumped_ = true;
        }
    }
    // The datagram road sends every batch twice, the second copy one batch later: the copy would
    // read as lateness and hold the playout further back than the network needs. A packet whose
    // frames are all here already is that copy, and is dropped before it is timed or counted.
    if (seen(index, frames))
        return;
    lastPosition_ = position;
    lastIndex_ = index;
    // The difference between the sender's positions and the ring's indices, with which stats turns
    // a played index back into a position.
    positionBase_.store(static_cast<std::int64_t>(position) - index, std::memory_order_relaxed);

    // Negative indices have no slot stamp that tells them apart, so they count as below the floor.
    const std::int64_t floor = std::max<std::int64_t>(readFloor_.load(std::memory_order_acquire), 0);
    const std::int64_t end = index + frames;
    // Wholly behind the reader: the packet is counted but neither stored nor timed. One that
    // straddles the floor keeps its later part.
    if (end <= floor) {
        late_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (int j = 0; j < frames; ++j) {
        const std::int64_t at = index + j;
        if (at < floor)
            continue;
        const std::size_t slot = static_cast<std::size_t>(at & kMask);
        for (int c = 0; c < channels_; ++c)
            samples_[slot * channels_ + c].store(samples[static_cast<std::size_t>(j) * channels_ + c],
                                                 std::memory_order_relaxed);
        // Stored after the samples and with release order, so a reader that finds this stamp
        // through present also sees the samples written before it.
        stamps_[slot].store(stampOf(at), std::memory_order_release);
    }
    std::int64_t seen = writtenEnd_.load(std::memory_order_relaxed);
    // The end moves forward only. A packet that fills an earlier hole leaves it where it is.
    while (end > seen && !writtenEnd_.compare_exchange_weak(seen, end, std::memory_order_release,
                                                            std::memory_order_relaxed)) {
    }
    lastAge_.store(ageUs, std::memory_order_relaxed);
    packets_.fetch_add(1, std::memory_order_relaxed);
    noteArrival(index, frames, ageUs, nowUs < 0 ? monotonicUs() : nowUs);
}

// Compares an arrival with the time its index should have come. The first packet sets the base, so
// its lateness is 0; one 480 frames further on is due 10 ms later, and if it comes after 13 ms its
// lateness is 3,000 µs. What the playout must absorb is the excess over the least recent lateness,
// not the lateness itself, which also holds clock drift.
void FastRing::noteArrival(std::int64_t index, int frames, std::uint32_t ageUs, double now) {
    if (arrivals_ > 0) {
        raiseTo(longestGap_, now - lastArrival_);
    } else {
        base_ = now - usOf(static_cast<double>(index));
        histogramTime_ = now;
    }
    lastArrival_ = now;
    const double expected = usOf(static_cast<double>(index));
    double lateness = 0;
    if (!jumped_ && std::abs(now - base_ - expected) <= 1000000.0) {
        lateness = now - base_ - expected;
    } else {
        // A new stream or a stall of more than a second: what was learnt of the old schedule
        // would read as huge lateness, so the schedule starts again from this packet.
        jumped_ = false;
        base_ = now - expected;
        bucketIds_.fill(-1);
        inSpike_ = false;
        skewCount_ = 0;
        windowStart_ = 0;
    }
    measureSkew(now, lateness);
    lowerTo(leastOffset_, lateness);
    raiseTo(mostOffset_, lateness);
    lastFrames_.store(frames, std::memory_order_relaxed);

    const auto bucket = static_cast<std::int64_t>(now / kBucketUs);
    // The double modulo keeps the slot in range even for a negative bucket number.
    const auto slot = static_cast<std::size_t>(((bucket % kBuckets) + kBuckets) % kBuckets);
    // Taking off the packet's age gives a second lateness with its own floor. The distance between
    // the two floors is the published schedule age: if each packet is 2,000 µs old, it is 2,000
    // µs.
    const double captured = lateness - double(ageUs);
    if (bucketIds_[slot] == bucket) {
        bucketLeast_[slot] = std::min(bucketLeast_[slot], lateness);
        bucketLeastCaptured_[slot] = std::min(bucketLeastCaptured_[slot], captured);
    } else {
        bucketIds_[slot] = bucket;
        bucketLeast_[slot] = lateness;
        bucketLeastCaptured_[slot] = captured;
    }
    double floorLate = lateness;
    double floorCaptured = captured;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        const std::int64_t id = bucketIds_[b];
        // Slots are reused, so the id tells whether one is recent. The current bucket and the
        // seven before it cover at most 2 s.
        if (id != -1 && bucket - id >= 0 && bucket - id <= 7) {
            floorLate = std::min(floorLate, bucketLeast_[b]);
            floorCaptured = std::min(floorCaptured, bucketLeastCaptured_[b]);
        }
    }
    const double excess = lateness - floorLate;
    // The clock time at which index 0 would have arrived on the best recent schedule; dueEnd
    // counts frames from it.
    baseline_.store(floorLate + base_, std::memory_order_relaxed);
    scheduleAge_.store(floorLate - floorCaptured, std::memory_order_relaxed);

    // With a p90 of 3,000 µs a spike starts above 8,000 and ends below 4,000; the two limits keep
    // one burst from being split into many. Its packets stay out of the histogram, so a rare spike
    // does not widen the everyday estimate, and its peak is kept in the spike list instead.
    const double threshold = std::max(2.0 * p90_, 8000.0);
    if (excess > threshold) {
        if (!inSpike_) {
            inSpike_ = true;
            spikePeak_ = 0;
        }
        spikePeak_ = std::max(spikePeak_, excess);
    } else if (inSpike_ && excess < threshold / 2) {
        inSpike_ = false;
        spikes_[static_cast<std::size_t>(spikeNext_)] = {now, spikePeak_};
        spikeNext_ = (spikeNext_ + 1) % kSpikes;
        spikeCount_ = std::min(spikeCount_, kSpikes - 1) + 1;
        remember(now, excess);
    } else if (!inSpike_) {
        remember(now, excess);
    }

    // The first figure needs more than 50 timed packets; until then aim works from the fixed
    // floor. Later ones follow at least 250 ms apart.
    const bool enough = arrivals_ >= 50;
    ++arrivals_;
    if (enough && now >= nextFigure_) {
        nextFigure_ = now + 250000.0;
        figure(now);
    }
}

// Adds an excess to a histogram that forgets with a time constant of 10 s. Instead of shrinking
// all bins at each packet, newer entries weigh more: one made 10 s later counts about 2.7 times as
// much.
void FastRing::remember(double now, double excess) {
    double w = std::exp((now - histogramTime_) / kHistogramTau);
    // Long before the weights could overflow, all are divided by the current one. Their
    // proportions, which are all that figure uses, stay the same.
    if (w > 1e100) {
        for (double& bin : histogram_)
            bin /= w;
        histogramTotal_ /= w;
        histogramTime_ = now;
        w = 1;
    }
    // An excess of 1,300 µs lands in bin 5, which figure reports by its upper edge, 1,500.
    // Anything beyond the last bin is counted in it.
    const int bin = static_cast<int>(std::min(std::trunc(excess / kBinUs), double(kBins - 1)));
    histogram_[static_cast<std::size_t>(std::max(bin, 0))] += w;
    histogramTotal_ += w;
}

// Derives the lateness to allow for: the excess that about 1% of the weighted packets go beyond,
// raised when recent spikes were higher. It also renews p90_, on which the spike threshold rests.
void FastRing::figure(double now) {
    double q = 0;
    p90_ = 0;
    if (histogramTotal_ > 0) {
        double sum = 0;
        bool have90 = false;
        // Summing from the latest bin down crosses 1% no later than 10%, so q is set by the time
        // the loop stops.
        for (int k = kBins - 1; k >= 0; --k) {
            sum += histogram_[static_cast<std::size_t>(k)];
            if (q == 0 && sum > 0.01 * histogramTotal_)
                q = (k + 1) * kBinUs;
            if (!have90 && sum > 0.1 * histogramTotal_) {
                p90_ = (k + 1) * kBinUs;
                have90 = true;
                break;
            }
        }
    }

    std::array<double, kSpikes> peaks{};
    int k = 0;
    double newest = 0;
    double earliest = 0;
    for (int i = 0; i < spikeCount_; ++i) {
        const Spike& spike = spikes_[static_cast<std::size_t>(i)];
        if (now - spike.time > kSpikeWindowUs)
            continue;
        newest = k == 0 ? spike.time : std::max(newest, spike.time);
        earliest = k == 0 ? spike.time : std::min(earliest, spike.time);
        peaks[static_cast<std::size_t>(k++)] = spike.peak;
    }
    // Three times the mean distance between spikes: at 0, 10 and 20 s it is 30 s. Spikes that come
    // back regularly thus keep their allowance until the next one is well overdue.
    const double spacing = k > 1 ? 3.0 * (newest - earliest) / (k - 1) : 0.0;
    const double hold = std::max(spikeHold_, spacing);
    if (k > spikeRank_ && now - newest <= hold) {
        // Partial sorting in falling order puts the peak of the wanted rank in its place. A peak
        // of 20,000 µs asks for 23,000, or about 1,104 frames.
        std::nth_element(peaks.begin(), peaks.begin() + spikeRank_, peaks.begin() + k, std::greater<>());
        q = std::max(q, peaks[static_cast<std::size_t>(spikeRank_)] * 1.1 + 1000.0);
    }
    lateTarget_.store(static_cast<int>(framesIn(q)), std::memory_order_relaxed);
}

// Estimates how fast the sender's clock runs against this one. The least lateness of each 2 s
// window is hardly touched by jitter, and a straight line fitted through these points shows the
// drift.
void FastRing::measureSkew(double now, double lateness) {
    if (windowStart_ == 0) {
        windowStart_ = now;
        windowLeast_ = lateness;
        return;
    }
    windowLeast_ = std::min(windowLeast_, lateness);
    if (now - windowStart_ < kSkewWindowUs)
        return;
    skewPoints_[static_cast<std::size_t>(skewNext_)] = {(now + windowStart_) / 2, windowLeast_};
    skewNext_ = (skewNext_ + 1) % kSkewPoints;
    skewCount_ = std::min(skewCount_, kSkewPoints - 1) + 1;
    windowStart_ = now;
    windowLeast_ = lateness;
    if (skewCount_ < 4)
        return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = skewCount_;
    for (int i = 0; i < skewCount_; ++i) {
        const double x = (skewPoints_[static_cast<std::size_t>(i)].time - now) / 1000000.0;
        const double y = skewPoints_[static_cast<std::size_t>(i)].least;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // Zero when the points share one time; dividing by it would give no slope.
    const double spread = n * sxx - sx * sx;
    if (spread <= 0)
        return;
    const double slope = (n * sxy - sx * sy) / spread;
    // The slope is in µs per second, that is ppm. Lateness growing by 100 µs a second means a slow
    // sender, hence the minus sign: the skew is -0.0001 and playback slows down to match.
    skew_.store(std::clamp(-slope / 1000000.0, -kMaxSkew, kMaxSkew), std::memory_order_relaxed);
}

// A positive err means too much is buffered and speeds playback up. An err of 200 frames gives the
// full 60 ppm; with a skew of -100 ppm the rate is 0.99996.
double FastRing::playoutRate(double err, double skew) {
    // The level's own correction stays tiny (at most 60 ppm) so that it is never heard as pitch;
    // the sender's clock is followed in full, up to the ±500 ppm beyond which skips take over.
    const double c = std::clamp(std::clamp(err, -96.0, 96.0) * 0.000001, -0.00006, 0.00006);
    return 1.0 + std::clamp(c + skew, -kMaxSkew, kMaxSkew);
}

// Works out how many frames to stay behind: the block, the expected lateness, one packet and a
// margin, plus the boost left by underruns. The published jitter target leaves out the
// keep-in-step delay, which can raise the result and may go beyond cap_.
int FastRing::aim(int n) {
    const int late = lateTarget_.load(std::memory_order_relaxed);
    int base = late == -1 ? std::max(n + kMargin, floor_)
                          : n + late + lastFrames_.load(std::memory_order_relaxed) + kMargin;
    base += boost_;
    jitterTarget_.store(base < kMinTarget ? kMinTarget : std::min(base, cap_), std::memory_order_relaxed);
    const int keep = keep_.load(std::memory_order_relaxed);
    const int m = std::max(base, keep);
    return m < kMinTarget ? kMinTarget : std::min(m, std::max(cap_, keep));
}

double FastRing::dueEnd(double now) const {
    const double baseline = baseline_.load(std::memory_order_relaxed);
    // No packet has been timed yet; callers take 0 as no schedule and use the written end.
    if (baseline == 0)
        return 0;
    const int last = lastFrames_.load(std::memory_order_relaxed);
    // On the best schedule a packet arrives whole, so the newest frame due lies one packet beyond
    // the index that matches the time.
    const double due = framesIn(now - baseline) + last;
    // The best schedule is the earliest of the last two seconds. A sender whose own clock lost
    // time (a sound server that missed cycles) sends every later frame that much later for
    // good, and for those two seconds the schedule would claim frames that are not coming yet:
    // steering by it walks the read position into the missing frames and underruns again and
    // again. So it claims no more beyond the newest frame written than the lateness the
    // estimate allows and one packet.
    const double most = static_cast<double>(writtenEnd_.load(std::memory_order_acquire))
                        + std::max(lateTarget_.load(std::memory_order_relaxed), 0) + last;
    return std::min(due, most);
}

// Fills one block: settles the target, waits while too little is here, corrects the level, then
// renders, crossfades, applies the volume and publishes. The output starts as silence, so the
// early returns need not write it.
void FastRing::read(float* out, int n, float volume, double nowUs) {
    if (n < 1)
        return;
    std::fill(out, out + static_cast<std::size_t>(n) * channels_, 0.0f);
    const double now = nowUs < 0 ? monotonicUs() : nowUs;
    const double dt = n / 48000.0;
    const std::int64_t end = writtenEnd_.load(std::memory_order_acquire);

    boostClock_ += dt;
    if (boostClock_ >= 20.0) {
        boostClock_ = 0;
        // The boost halves after each 20 s without an underrun: 96 becomes 48, 24 and then 0.
        boost_ = boost_ < 48 ? 0 : boost_ / 2;
    }
    const int a = aim(n);
    const int keep = keep_.load(std::memory_order_relaxed);
    // A keep-in-step delay moved by more than 2 ms: another speaker already plays at the new
    // delay (its player restarted later, or this is the copy that follows it), so the move is
    // spliced in now rather than steered in over the second a drift is given.
    const bool keepMoved = playing_ && keep > 0 && std::abs(keep - keepSeen_) > 96 && a != target_;
    keepSeen_ = keep;

    if (playing_) {
        // Up is quick and down is slow. With a target of 1,000 and no keep, an aim of 1,049
        // applies at once, while 807 must last 15 s; what lies between leaves the target alone.
        const int band = keep > 0 ? 48 : 192;
        if (keepMoved) {
            target_ = a;
            lowerTime_ = 0;
            // Counts as a full second off target, so the check further down can splice in this
            // same block.
            farTime_ = 1.0;
        } else if (a > target_ + 48) {
            target_ = a;
            lowerTime_ = 0;
        } else if (a >= target_ - band) {
            lowerTime_ = 0;
        } else {
            lowerTime_ += dt;
            if (lowerTime_ >= (keep > 0 ? 1.0 : 15.0)) {
                target_ = a;
                lowerTime_ = 0;
            }
        }
    } else {
        target_ = a;
        lowerTime_ = 0;
        if (end < 1)
            return;
        // Waiting is measured from the end seen here, so only frames that arrive afterwards count
        // towards the start.
        if (primeStart_ == -1)
            primeStart_ = end;
        if (reprime_) {
            // Nothing has come since the underrun. More than 384 frames of this, 8 ms, is taken as
            // a stall of the sender.
            if (end == primeStart_) {
                stallFrames_ += n;
                publish();
                return;
            }
            // The data had stopped altogether rather than come late: waiting longer next time
            // would not have helped, so that underrun's growth is taken back.
            if (stallFrames_ >= 385)
                boost_ = std::max(boost_, 96) - 96;
            reprime_ = false;
        }
        if (end - primeStart_ < a) {
            publish();
            return;
        }
        playing_ = true;
        const double due = dueEnd(now);
        // The target's worth of frames behind the newest one due, and never behind less than
        // that of the frames actually here: a start right at the edge of what came would
        // underrun on the next block it waited all this time to avoid.
        readPosition_ = (due > 0 ? std::min(due, static_cast<double>(end)) : static_cast<double>(end)) - target_;
        readPosition_ = std::min(readPosition_, static_cast<double>(end - n - 3));
        // Starting on target gives an error of 0, so the first blocks are not steered by a level
        // that has not settled.
        smoothedLevel_ = target_;
        crossfadeLeft_ = 0;
        fadeGain_ = 0;
        farTime_ = veryFarTime_ = 0;
    }

    const double fill = static_cast<double>(end) - readPosition_;
    // Interpolation looks up to two frames past the position, so the block needs a little more
    // than its own length. An underrun adds 96 frames (2 ms) of boost, restarts its decay and
    // waits for a new target's worth of data.
    if (fill < n * rate_ + 3) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        boost_ = std::min(boost_ + 96, cap_ / 2);
        boostClock_ = 0;
        stallFrames_ = 0;
        playing_ = false;
        reprime_ = true;
        primeStart_ = end;
        crossfadeLeft_ = 0;
        fadeOut(out, n, volume);
        publish();
        return;
    }

    const double due = dueEnd(now);
    // Measured against the schedule where there is one, so the uneven arrival of packets does not
    // look like a changing level.
    const double level = due > 0 ? due - readPosition_ : fill;
    // A low-pass with a time constant of 0.3 s: a block of 480 frames takes over about 3% of the
    // difference.
    smoothedLevel_ += (level - smoothedLevel_) * dt / (dt + kSmoothing);
    double err = smoothedLevel_ - target_;
    farTime_ = std::abs(err) > 96 ? farTime_ + dt : 0;
    veryFarTime_ = err > 1440 ? veryFarTime_ + dt : 0;

    // A jump needs an error above 96 frames for 1 s or above 1,440 for 0.3 s; more than 16,384
    // buffered frames need no wait. A running crossfade must end first, as there is room for one
    // old position.
    if (crossfadeLeft_ == 0 && (farTime_ >= 1.0 || fill > 16384 || veryFarTime_ >= 0.3)) {
        const double want = fill > 16384 ? fill - target_ : err;
        const int s = shift(static_cast<int>(std::lround(want)), end, n);
        if (s != 0) {
            shifts_.fetch_add(1, std::memory_order_relaxed);
            // The level and the error move along with the jump; otherwise the filter would still
            // report the old distance and ask for another.
            smoothedLevel_ -= s;
            err -= s;
        }
        farTime_ = veryFarTime_ = 0;
    }

    rate_ = playoutRate(err, skew_.load(std::memory_order_relaxed));

    // Stored before render moves the position on, so the pair gives the time and the first frame
    // of this block.
    played_.store(readPosition_, now);
    render(out, n, readPosition_, rate_, true);
    if (crossfadeLeft_ >= 1)
        crossFade(out, n);
    applyVolume(out, n, volume);
    publish();
}

// Tells the writer what it may still fill. The floor lies two frames below the lowest position in
// use, since interpolation also reads the frame before it, and a crossfade keeps the old position
// in use as well.
void FastRing::publish() {
    const double low = crossfadeLeft_ > 0 ? std::min(oldPosition_, readPosition_) : readPosition_;
    readFloor_.store(static_cast<std::int64_t>(std::floor(low)) - 2, std::memory_order_release);
    shownBuffered_.store(playing_ ? smoothedLevel_
                                  : static_cast<double>(writtenEnd_.load(std::memory_order_relaxed)
                                                        - std::max<std::int64_t>(primeStart_, 0)),
                         std::memory_order_relaxed);
    shownTarget_.store(target_, std::memory_order_relaxed);
    shownPpm_.store((rate_ - 1.0) * 1000000.0, std::memory_order_relaxed);
    shownPlaying_.store(playing_, std::memory_order_relaxed);
}

bool FastRing::seen(std::int64_t index, int frames) const {
    // Only this thread writes the stamps, so relaxed loads see its own last stores.
    for (int j = 0; j < frames; ++j) {
        const std::int64_t at = index + j;
        if (at < 0 || stamps_[static_cast<std::size_t>(at & kMask)].load(std::memory_order_relaxed) != stampOf(at))
            return false;
    }
    return true;
}

bool FastRing::present(std::int64_t index) const {
    return index >= 0 && stamps_[static_cast<std::size_t>(index & kMask)].load(std::memory_order_acquire)
                             == stampOf(index);
}

float FastRing::sampleAt(std::int64_t index, int channel) const {
    return samples_[static_cast<std::size_t>(index & kMask) * channels_ + channel].load(std::memory_order_relaxed)
           / 32768.0f;
}

// A sum, not a mean: the score in shift divides the scale out.
float FastRing::monoAt(std::int64_t index) const {
    float sum = 0;
    for (int c = 0; c < channels_; ++c)
        sum += sampleAt(index, c);
    return sum;
}

// Plays n frames from a fractional position and moves the position on. With `live` false, as for
// the old side of a crossfade, it leaves the fade, the held frame and the concealment count alone,
// so they follow the new side.
void FastRing::render(float* out, int n, double& position, double rate, bool live) {
    for (int k = 0; k < n; ++k) {
        float* frame = out + static_cast<std::size_t>(k) * channels_;
        const auto i = static_cast<std::int64_t>(std::floor(position));
        const auto f = static_cast<float>(position - static_cast<double>(i));
        // A whole position needs one frame, a fractional one needs its right neighbour too.
        const bool here = present(i) && (f == 0 || present(i + 1));
        if (here) {
            if (live)
                fadeGain_ = std::min(fadeGain_ + kFadeStep, 1.0f);
            // The cubic needs four frames; where an outer one is absent, a straight line between
            // the two middle ones has to do.
            const bool cubic = f != 0 && i != 0 && present(i - 1) && present(i + 2);
            for (int c = 0; c < channels_; ++c) {
                const float p1 = sampleAt(i, c);
                float v = p1;
                if (cubic) {
                    const float p0 = sampleAt(i - 1, c);
                    const float p2 = sampleAt(i + 1, c);
                    const float p3 = sampleAt(i + 2, c);
                    v = p1 + f * (0.5f * (p2 - p0)
                                  + f * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)
                                         + f * (0.5f * (p3 - p0) + 1.5f * (p1 - p2))));
                } else if (f != 0) {
                    const float p2 = sampleAt(i + 1, c);
                    v = p1 + (p2 - p1) * f;
                }
                if (live) {
                    // Kept before the fade gain is applied, because concealment multiplies by that
                    // gain itself.
                    lastFrame_[static_cast<std::size_t>(c)] = v;
                    v *= fadeGain_;
                }
                frame[c] = v;
            }
        } else if (live) {
            // A gap: hold the last frame and fade it, so a lost packet is a short dip, not a click.
            concealed_.fetch_add(1, std::memory_order_relaxed);
            fadeGain_ = std::max(fadeGain_ - kFadeStep, 0.0f);
            for (int c = 0; c < channels_; ++c)
                frame[c] = lastFrame_[static_cast<std::size_t>(c)] * fadeGain_;
        } else {
            for (int c = 0; c < channels_; ++c)
                frame[c] = 0;
        }
        position += rate;
    }
}

// Ends the sound from the last frame played, reaching zero in at most 64 frames, about 1.3 ms. The
// gain goes on from where it stood, so a fade under way does not jump.
void FastRing::fadeOut(float* out, int n, float volume) {
    for (int k = 0; k < n; ++k) {
        fadeGain_ = std::max(fadeGain_ - kFadeStep, 0.0f);
        for (int c = 0; c < channels_; ++c)
            out[static_cast<std::size_t>(k) * channels_ + c] = lastFrame_[static_cast<std::size_t>(c)] * fadeGain_;
    }
    applyVolume(out, n, volume);
}

// Moves the read position by about `want` frames, positive to skip and negative to repeat, and
// returns the move made, or 0 with nothing changed. The exact offset is the one where the
// waveforms fit best.
int FastRing::shift(int want, std::int64_t end, int n) {
    if (want == 0)
        return 0;
    const auto p = static_cast<std::int64_t>(std::floor(readPosition_));
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    if (want > 0) {
        // The new position must leave the block, the splice window and three frames for
        // interpolation before the end.
        const std::int64_t room = std::min<std::int64_t>(end - (p + n) - kSpliceWindow, 65539) - 3;
        if (room < 1)
            return 0;
        // Searches 240 frames either side without changing direction: a want of 1,000 gives 760 to
        // 1,240 if there is room, and 100 gives 1 to 340.
        lo = want >= 241 ? std::min<std::int64_t>(room, want - 240) : 1;
        hi = std::min<std::int64_t>(room, want + 240);
    } else {
        // One step back is at most 1,920 frames, or 40 ms: a want of -1,000 gives -1,240 to -760,
        // and -3,000 leaves just -1,920.
        lo = std::max(want - 240, -1920);
        hi = want < -2160 ? -1920 : (want < -240 ? want + 240 : -1);
    }
    // Stands when the search cannot run, because a frame is absent or the reference is almost
    // silent.
    std::int64_t choice = std::clamp<std::int64_t>(want, lo, hi);

    const std::int64_t candidates = hi - lo + kSpliceWindow;
    bool complete = true;
    for (int j = 0; j < kSpliceWindow && complete; ++j) {
        complete = present(p + j);
        if (complete)
            spliceReference_[static_cast<std::size_t>(j)] = monoAt(p + j);
    }
    for (std::int64_t j = 0; j < candidates && complete; ++j) {
        complete = present(p + lo + j);
        if (complete)
            spliceCandidates_[static_cast<std::size_t>(j)] = monoAt(p + lo + j);
    }
    if (complete) {
        double eRef = 0;
        for (float v : spliceReference_)
            eRef += double(v) * v;
        if (eRef > 0.000001) {
            // The offset whose next 240 frames look most like the 240 about to play, so the
            // crossfade joins two stretches of one waveform; nearer the wanted offset wins ties.
            double eK = 0;
            for (int j = 0; j < kSpliceWindow; ++j)
                eK += double(spliceCandidates_[static_cast<std::size_t>(j)]) * spliceCandidates_[static_cast<std::size_t>(j)];
            double best = -2;
            for (std::int64_t k = lo; k <= hi; ++k) {
                const std::size_t from = static_cast<std::size_t>(k - lo);
                if (k > lo) {
                    const double gone = spliceCandidates_[from - 1];
                    const double added = spliceCandidates_[from + kSpliceWindow - 1];
                    // Sliding the window by one changes its energy by the frame that enters and
                    // the one that leaves, which saves summing it anew for each offset.
                    eK += added * added - gone * gone;
                }
                double dot = 0;
                for (int j = 0; j < kSpliceWindow; ++j)
                    dot += double(spliceReference_[static_cast<std::size_t>(j)]) * spliceCandidates_[from + j];
                // Normalised correlation, so loud stretches do not win by loudness. An offset 240
                // frames from the wanted one loses 0.02, and the small minimum avoids dividing by
                // zero in silence.
                const double score = dot / std::sqrt(eRef * std::max(eK, 1e-9))
                                     - 0.02 * std::abs(double(k - want)) / kSpliceWindow;
                if (score > best) {
                    best = score;
                    choice = k;
                }
            }
        }
    }
    if (choice < 0) {
        // Going back repeats frames, which must all still be in the ring.
        const std::int64_t last = p + choice + std::max<std::int64_t>(kSpliceWindow - choice, 1) - 1;
        for (std::int64_t i = p + choice; i <= last; ++i) {
            if (!present(i))
                return 0;
        }
    }
    // The old position plays on under the crossfade while the new one takes over.
    oldPosition_ = readPosition_;
    readPosition_ += static_cast<double>(choice);
    crossfadeLeft_ = kSpliceWindow;
    return static_cast<int>(choice);
}

void FastRing::crossFade(float* out, int n) {
    const std::size_t needed = static_cast<std::size_t>(n) * channels_;
    if (crossfadeScratch_.size() < needed)
        crossfadeScratch_.resize(needed); // only for blocks above 4,096 frames
    render(crossfadeScratch_.data(), n, oldPosition_, rate_, false);
    // A block shorter than what is left of the crossfade mixes part of it; the counter and the old
    // position carry the rest into the next block.
    const int mixed = std::min(n, crossfadeLeft_);
    for (int k = 0; k < mixed; ++k) {
        // With 240 left the new side weighs almost 0, with 121 left exactly half, and with 1 left
        // all of it. The two weights add up to 1, which suits stretches chosen to be alike.
        const double g = std::cos((241 - crossfadeLeft_) * std::numbers::pi / 240.0);
        const auto w = static_cast<float>(0.5 - 0.5 * g);
        for (int c = 0; c < channels_; ++c) {
            const std::size_t at = static_cast<std::size_t>(k) * channels_ + c;
            out[at] = crossfadeScratch_[at] * (1 - w) + out[at] * w;
        }
        --crossfadeLeft_;
    }
}

// Ramps from the last block's volume so that a change does not click: from 0.5 to 1.0 over four
// frames the gains are 0.625, 0.75, 0.875 and 1.0. A negative volume counts as 0.
void FastRing::applyVolume(float* out, int n, float volume) {
    const float v = std::max(volume, 0.0f);
    float loudest = 0;
    for (int k = 1; k <= n; ++k) {
        const float gain = lastVolume_ + (v - lastVolume_) * static_cast<float>(k) / static_cast<float>(n);
        for (int c = 0; c < channels_; ++c) {
            float& sample = out[static_cast<std::size_t>(k - 1) * channels_ + c];
            sample = std::clamp(sample * gain, -1.0f, 1.0f);
            loudest = std::max(loudest, std::abs(sample));
        }
    }
    float seen = peak_.load(std::memory_order_relaxed);
    while (loudest > seen && !peak_.compare_exchange_weak(seen, loudest, std::memory_order_relaxed)) {
    }
    lastVolume_ = v;
}

// Takes a snapshot without stopping either thread. The peak, the lateness span and the longest gap
// are reset as they are read, so they cover the time since the last call, and two callers would
// split them between them.
FastRingStats FastRing::stats() {
    constexpr double msPerFrame = 1000.0 / 48000.0;
    FastRingStats s;
    s.bufferedMs = shownBuffered_.load(std::memory_order_relaxed) * msPerFrame;
    s.targetMs = shownTarget_.load(std::memory_order_relaxed) * msPerFrame;
    s.rateOffsetPpm = shownPpm_.load(std::memory_order_relaxed);
    s.lastAgeMs = lastAge_.load(std::memory_order_relaxed) / 1000.0;
    s.scheduleAgeMs = scheduleAgeMs();
    s.peak = peak_.exchange(0, std::memory_order_relaxed);
    s.underruns = underruns_.load(std::memory_order_relaxed);
    s.concealedFrames = concealed_.load(std::memory_order_relaxed);
    s.latePackets = late_.load(std::memory_order_relaxed);
    s.shifts = shifts_.load(std::memory_order_relaxed);
    s.packets = packets_.load(std::memory_order_relaxed);
    s.playing = shownPlaying_.load(std::memory_order_relaxed);
    const double most = mostOffset_.exchange(-1e18, std::memory_order_relaxed);
    const double least = leastOffset_.exchange(1e18, std::memory_order_relaxed);
    // The reset values are crossed on purpose: with no arrival since the last call, most stays
    // below least and the spread is 0.
    s.latenessSpreadMs = most >= least ? (most - least) / 1000.0 : 0.0;
    s.longestGapMs = longestGap_.exchange(0, std::memory_order_relaxed) / 1000.0;
    s.jitterTargetMs = jitterTarget_.load(std::memory_order_relaxed) * msPerFrame;
    s.packetMs = lastFrames_.load(std::memory_order_relaxed) * msPerFrame;
    // The render thread rewrites the pair once a cycle, so a torn read is rare.
    if (const auto played = played_.load(); played && played->first >= 0) {
        const double whole = std::floor(played->first);
        // Adding the base and keeping the low 32 bits gives the sender's own position, wrapped as
        // the sender wraps it; the fraction is added back afterwards.
        const auto position = static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(whole) + positionBase_.load(std::memory_order_relaxed)));
        s.playedPosition = static_cast<double>(position) + (played->first - whole);
        s.playedAtUs = played->second;
    }
    return s;
}

} // namespace parvolan::fastaudio
