/*
 * Plays time-stamped audio so that it is heard when it is due, by choosing which frames to feed a
 * player that runs ahead of the clock. add() appends blocks to a ring and marks their due times;
 * take() compares the time the next fed frame will be heard with its due time and renders from
 * m_pos. Small errors are steered away through m_rate, larger ones are removed by a crossfaded
 * jump, and the largest end the run so that begin() can align a new one. A gap in the due times
 * also ends a run. stop() clears the state of a run but keeps the learnt rate.
 */
#include "app/services/sound_sharing/timed_playout.h"

#include "app/services/sound_sharing/audio_mix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace parvolan {

namespace {

constexpr double kPlayoutMicrosPerFrame = 1000000.0 / double(kSampleRate);
// A block due up to this much after the continuation of the previous one still continues it.
constexpr std::int64_t kContinueUs = 12500;
// The player is kept fed this far beyond its latency.
constexpr std::int64_t kFeedAheadUs = 100000;
// Below this much audio beyond the player's latency a run is played out to its end.
constexpr double kClosingSlackUs = 25000.0;
// Held back from a run that goes on: room for interpolation and a possible fade-out.
constexpr std::int64_t kReserveFrames = 123;
// At 48,000 frames per second these are one second and half a second: audio waiting beyond the
// first is cut back to the second.
constexpr std::int64_t kMaxAheadFrames = 48000;
constexpr std::int64_t kCutBackToFrames = 24000;
// Kept behind the reading position for splices that jump backwards.
constexpr std::int64_t kKeepBehindFrames = 6000;
constexpr std::int64_t kPlayoutCompactFrames = 4096;
constexpr std::int64_t kStartSpliceAboveUs = 2000;
constexpr double kHeldSpliceAboveUs = 12000.0;
constexpr double kHeldSpliceAtMostUs = 150000.0;
// heldOffset() looks at the last 150 ms and wants errors reaching back at least 140 ms, so a
// window that has just begun gives no answer.
constexpr std::int64_t kWindowUs = 150000;
constexpr std::int64_t kWindowSpanUs = 140000;
constexpr std::int64_t kRecentUs = 75000;
constexpr double kStableUs = 3000.0;
constexpr std::int64_t kSpliceSearch = 96;
// A move the owner made is known to the frame: its splice strays from it by at most half a
// millisecond for the waveform's sake, which the steering then takes.
constexpr double kRetimeSpliceAboveUs = 1000.0;
constexpr std::int64_t kRetimeSearch = 24;
constexpr int kAlignPoints = 120;
constexpr std::int64_t kMeasureFromUs = 100000;
constexpr std::int64_t kMeasureUntilUs = 600000;
constexpr std::int64_t kHeldPauseUs = 1000000;

std::int64_t framesIn(double micros) {
    return std::llround(micros * double(kSampleRate) / 1000000.0);
}

} // namespace

TimedPlayout::TimedPlayout(int channels) : m_channels(channels) {}

void TimedPlayout::add(std::span<const std::int16_t> samples, std::int64_t time) {
    const auto frames = std::int64_t(samples.size()) / m_channels;
    if (frames <= 0)
        return;
    // Frame numbers are absolute, with m_base the number of the first frame in the ring. Marks and
    // m_pos therefore stay valid when trim() drops frames.
    const std::int64_t start = m_base + m_count;
    bool gap = true;
    if (!m_marks.empty()) {
        const Mark& last = m_marks.back();
        const std::int64_t expected = last.time + std::llround(double(start - last.frame) * kPlayoutMicrosPerFrame);
        const std::int64_t d = time - expected;
        // Blocks due earlier than expected also continue the run. With a jump of 40 ms, a new run
        // starts only if more than 25 ms passed between the takes noted with the two blocks.
        if (d <= kContinueUs)
            gap = false;
        else if (!m_lastTake || !last.takenAt)
            gap = true;
        else
            // A jump in the due times starts a new run only when playing time moved on by more than
            // half the jump since the previous block came; else the steering takes the jump.
            gap = (*m_lastTake - *last.takenAt) * 2 > d + 10000;
    }
    m_ring.insert(m_ring.end(), samples.begin(), samples.begin() + std::ptrdiff_t(frames * m_channels));
    m_count += frames;
    m_marks.push_back({start, time, gap, m_lastTake});
    const double ahead = double(m_base + m_count) - m_pos;
    if (ahead > double(kMaxAheadFrames)) {
        // With 48,480 frames waiting, the position moves on by 24,480 and 51 packets count as
        // dropped. A splice under way or wanted was chosen for the old position, so it is given
        // up, and a fade-in covers the jump.
        const double excess = ahead - double(kCutBackToFrames);
        m_counters.dropped += std::uint64_t(std::floor(excess / kPacketFrames));
        m_pos += excess;
        m_fadeIn = kFadeFrames;
        m_wantJump.reset();
        m_splicing = 0;
        trim();
    }
}

// fedUntil is the time up to which the player already has sound, and lead is its latency; both are
// on the clock of now. An empty result means nothing is to be fed this time. The samples lie in
// m_out and are overwritten by a later call.
std::span<const std::int16_t> TimedPlayout::take(std::int64_t now, std::int64_t fedUntil, std::int64_t lead) {
    const std::int64_t target = now + lead;
    const std::int64_t h = std::max(fedUntil, target);
    // If the player is fed to 40 ms beyond its latency, 60 ms are still wanted, which is 2,880
    // frames.
    const std::int64_t n = framesIn(double(target + kFeedAheadUs - h));
    if (n <= 0)
        return {};
    // The player has nothing left beyond its latency, so the run is already broken. Stopping makes
    // the code below align a new start in this same call.
    if (!m_stopped && fedUntil <= target) {
        ++m_counters.resyncs;
        ++m_counters.starves;
        stop();
    }
    bool hard = !m_stopped && steer(now, h);
    // Set only after steer(), which needs the time of the previous call to know how much time has
    // passed.
    m_lastTake = now;

    std::int64_t silence = 0;
    std::int64_t startAt = h;
    if (m_stopped) {
        if (!begin(h))
            return {};
        // Audio that is not due yet is preceded by silence. If the silence would fill the whole
        // request, nothing is fed and the playout stays stopped, to be tried again on the next
        // call.
        const std::int64_t lead0 = due(m_pos) - h;
        if (lead0 > 0) {
            const std::int64_t s = framesIn(double(lead0));
            if (s >= n)
                return {};
            silence = s;
            startAt = h + std::llround(double(s) * kPlayoutMicrosPerFrame);
        }
        m_stopped = false;
        m_fadeIn = kFadeFrames;
        m_ema = 0.0;
        m_errors.clear();
        // The new run measures its own error from here on. m_rate and m_integ are left alone, so
        // the clock difference learnt earlier still applies.
        m_startedAt = now;
        m_errorSum = 0.0;
        m_errorCount = 0;
        m_measured = false;
    }

    const std::int64_t end = runEnd();
    if (!hard && m_wantJump && m_splicing == 0) {
        const std::int64_t r =
            beginSplice(*m_wantJump, end, m_spliceKind == SpliceKind::Retime ? kRetimeSearch : kSpliceSearch);
        if (r > 0 && double(h - now - lead) - double(r) * kPlayoutMicrosPerFrame > kClosingSlackUs)
            return {}; // the player holds enough to wait for the frames the splice needs
        // The splice cannot be made. A start offset is then left to the steering; the other two
        // kinds end the run so that the next start aligns it.
        if (r != 0) {
            if (m_spliceKind == SpliceKind::Start)
                m_wantJump.reset();
            else
                hard = true;
        }
    }
    if (hard) {
        m_wantJump.reset();
        m_splicing = 0;
    }

    // Counted in output frames: at a rate above 1 the same stretch of ring yields fewer of them.
    const auto avail = std::int64_t(std::floor((double(end) - m_pos) / m_rate));
    const double slack = double(startAt) + double(avail) * kPlayoutMicrosPerFrame - double(now) - double(lead);
    // The run closes on a hard error, when a gap follows, or when even feeding all that is here
    // would leave the player less than 25 ms beyond its latency. Otherwise the reserve is held
    // back, so that a fade-out is still possible later.
    const bool closing = hard || end < m_base + m_count || slack < kClosingSlackUs;
    std::int64_t limit = closing ? avail : avail - kReserveFrames;
    if (hard)
        limit = std::min<std::int64_t>(limit, kFadeFrames);
    limit = std::max<std::int64_t>(limit, 0);
    std::int64_t cnt = std::min(n - silence, limit);
    // The call stops where the splice ends, because m_pos jumps there. A splice that does not fit
    // into one call goes on in the next.
    if (m_splicing > 0)
        cnt = std::min<std::int64_t>(cnt, m_splicing);
    // Only a call that reaches the limit fades out; if the player wants less than that, a closing
    // run goes on in the next call.
    const bool endsRun = closing && cnt == limit && m_splicing == 0;
    const std::int64_t fadeLen = std::min<std::int64_t>(kFadeFrames, cnt);

    m_out.assign(std::size_t((silence + std::max<std::int64_t>(cnt, 0)) * m_channels), 0);
    auto* out = m_out.data() + silence * m_channels;
    for (std::int64_t i = 0; i < cnt; ++i) {
        double g = 1.0;
        if (m_fadeIn > 0) {
            g = double(kFadeFrames - m_fadeIn) / kFadeFrames;
            --m_fadeIn;
        }
        if (endsRun && cnt - i <= fadeLen)
            g *= double(cnt - i - 1) / double(fadeLen);
        for (int c = 0; c < m_channels; ++c) {
            double value = readAt(m_pos, c, end);
            if (m_splicing > 0) {
                // Both weights stay strictly between 0 and 1, since the frames before and after
                // the splice are the pure ones.
                const double w = double(kSpliceFrames + 1 - m_splicing) / double(kSpliceFrames + 1);
                value = value * (1.0 - w) + readAt(m_pos + double(m_chosenJump), c, end) * w;
            }
            out[i * m_channels + c] = std::int16_t(std::clamp(std::round(value * g), -32768.0, 32767.0));
        }
        m_pos += m_rate;
        if (m_splicing > 0 && --m_splicing == 0) {
            m_pos += double(m_chosenJump);
            spliced(now);
        }
    }
    if (endsRun) {
        // After a hard error m_pos stays near where it was, and begin() moves it to what is due.
        // Otherwise it goes to the end of the run, so that a leftover fraction of a frame is not
        // played before the next one.
        if (hard)
            ++m_counters.resyncs;
        else
            m_pos = std::max(m_pos, double(end));
        stop();
    }
    trim();
    return m_out;
}

// Counts on from the last mark at or before p at the nominal rate. A position before the first
// mark is counted back from that mark, and without marks the result is 0.
std::int64_t TimedPlayout::due(double p) const {
    if (m_marks.empty())
        return 0;
    const Mark* mark = &m_marks.front();
    for (const Mark& m : m_marks) {
        if (double(m.frame) <= p)
            mark = &m;
        else
            break;
    }
    return mark->time + std::llround((p - double(mark->frame)) * kPlayoutMicrosPerFrame);
}

std::int64_t TimedPlayout::runStart() const {
    std::int64_t start = m_base;
    for (const Mark& m : m_marks) {
        if (double(m.frame) > m_pos)
            break;
        if (m.gap)
            start = std::max(start, m.frame);
    }
    return start;
}

// A gap mark exactly at m_pos opens the current run, so only a later one ends it.
std::int64_t TimedPlayout::runEnd() const {
    for (const Mark& m : m_marks) {
        if (m.gap && double(m.frame) > m_pos)
            return m.frame;
    }
    return m_base + m_count;
}

// Limiting the read to end - 1 keeps the interpolation from mixing in frames of the next run.
double TimedPlayout::readAt(double x, int channel, std::int64_t end) const {
    return readBetween(m_ring, m_channels, m_base, channel, m_base, end - 1, x);
}

double TimedPlayout::frameSum(std::int64_t frame) const {
    double sum = 0.0;
    for (int c = 0; c < m_channels; ++c)
        sum += m_ring[std::size_t((frame - m_base) * m_channels + c)];
    return sum;
}

void TimedPlayout::trim() {
    const std::int64_t keep = std::min(std::int64_t(std::floor(m_pos)) - kKeepBehindFrames, m_base + m_count);
    const std::int64_t drop = keep - m_base;
    if (drop <= 0)
        return;
    // A mark goes only when its successor also lies at or before the kept range, so the first kept
    // frame still has a due time.
    while (m_marks.size() > 1 && m_marks[1].frame <= keep) {
        m_marks.pop_front();
        ++m_counters.marksDiscarded;
    }
    // Erasing moves everything behind it, so it waits until 4,096 frames or at least half of the
    // ring can go.
    if (drop < kPlayoutCompactFrames && drop * 2 < m_count)
        return;
    m_ring.erase(m_ring.begin(), m_ring.begin() + std::ptrdiff_t(drop * m_channels));
    m_base += drop;
    m_count -= drop;
}

// Moves m_pos to the frame due at h. False means no start is possible now: too little audio is
// waiting, or the rest of the run was too late and has been passed over, leaving the next run to a
// later call.
bool TimedPlayout::begin(std::int64_t h) {
    while (m_marks.size() > 1 && double(m_marks[1].frame) <= m_pos) {
        m_marks.pop_front();
        ++m_counters.marksDiscarded;
    }
    if (double(m_base + m_count) - m_pos < double(kFadeFrames))
        return false;
    const std::int64_t late = h - due(m_pos);
    if (late <= 0)
        return true; // early audio is preceded by silence
    // Audio 20 ms late skips 960 frames, counted as 2 dropped packets.
    const std::int64_t k = framesIn(double(late));
    const std::int64_t end = runEnd();
    if (m_pos + double(k) >= double(end - kFadeFrames)) {
        // The rest of this run is too late to be worth playing.
        m_counters.dropped += std::uint64_t(std::ceil((double(end) - m_pos) / kPacketFrames));
        m_pos = double(end);
        trim();
        return false;
    }
    m_counters.dropped += std::uint64_t(k / kPacketFrames);
    m_pos += double(k);
    return true;
}

bool TimedPlayout::steer(std::int64_t now, std::int64_t h) {
    // Positive when the frame at m_pos would be heard too late, negative when too early. A
    // positive error thus calls for a jump forward or a rate above 1.
    const double e = double(h - due(m_pos));
    if (std::abs(e) > double(kHardErrorUs))
        return true;
    if (!m_lastTake)
        return false;
    const auto dt = std::clamp<std::int64_t>(now - *m_lastTake, 0, 50000);
    const double dts = double(dt) / 1000000.0;
    if (!m_measured) {
        const std::int64_t age = now - m_startedAt;
        // Errors count from 100 ms to 600 ms after the start. Until then the rate only glides to
        // the learnt offset.
        if (age >= kMeasureFromUs) {
            m_errorSum += e;
            ++m_errorCount;
        }
        if (age >= kMeasureUntilUs && m_errorCount > 0) {
            m_measured = true;
            const double mean = m_errorSum / m_errorCount;
            m_ema = mean;
            // A mean of 5,000 microseconds asks for a jump of 240 frames; up to 2 ms is left to
            // the steering.
            if (std::abs(mean) > double(kStartSpliceAboveUs) && !m_wantJump && m_splicing == 0) {
                m_wantJump = framesIn(mean);
                m_wantJumpUs = std::llround(mean);
                m_spliceKind = SpliceKind::Start;
            }
        }
        glideTo(m_integ, dts);
        return false;
    }
    // Smoothed over about a second whatever the call interval: after 10 ms the newest error gets a
    // weight of just under 1%.
    m_ema += (e - m_ema) * double(dt) / (double(dt) + 1000000.0);
    m_errors.emplace_back(now, e);
    while (!m_errors.empty() && m_errors.front().first <= now - kWindowUs)
        m_errors.pop_front();
    // A move by the owner waits for an earlier splice to finish, and is then judged by the error
    // that remains.
    if (m_retimeDue && !m_wantJump && m_splicing == 0) {
        m_retimeDue = false;
        if (std::abs(m_ema) >= kRetimeSpliceAboveUs) {
            m_wantJump = framesIn(m_ema);
            m_wantJumpUs = std::llround(m_ema);
            m_spliceKind = SpliceKind::Retime;
        }
    }
    const auto held = heldOffset(now);
    const bool big = held && std::abs(*held) > kHeldSpliceAboveUs;
    if (big && !m_wantJump && m_splicing == 0 && (!m_noHeldBefore || now >= *m_noHeldBefore) &&
        std::abs(*held) <= kHeldSpliceAtMostUs) {
        m_wantJump = framesIn(*held);
        m_wantJumpUs = std::llround(*held);
        m_spliceKind = SpliceKind::Held;
    }
    // An error that a splice is about to remove must not teach the steering a clock difference
    // that does not exist.
    const bool hold = big || m_wantJump || m_splicing > 0;
    if (!hold) {
        const double p = m_ema * 0.00000005;
        const double integ = m_integ + 0.000000000625 * m_ema * dts;
        // The integral stands still while the sum is beyond the limit; otherwise it would keep
        // growing and overshoot once the error is gone.
        if (std::abs(p + integ) <= kMaxOffset)
            m_integ = std::clamp(integ, -kMaxOffset, kMaxOffset);
    }
    const double goal = hold ? m_integ : std::clamp(m_ema * 0.00000005 + m_integ, -kMaxOffset, kMaxOffset);
    glideTo(goal, dts);
    return false;
}

// The change is bounded by elapsed time rather than by calls, so the pitch moves equally slowly
// however often take() runs.
void TimedPlayout::glideTo(double goal, double dts) {
    const double step = dts * kGlidePerSecond;
    m_rate += std::clamp(goal - (m_rate - 1.0), -step, step);
}

std::optional<double> TimedPlayout::heldOffset(std::int64_t now) const {
    if (m_errors.empty() || m_errors.front().first > now - kWindowSpanUs)
        return std::nullopt;
    double recent = 0.0;
    double older = 0.0;
    int recentCount = 0;
    int olderCount = 0;
    for (const auto& [time, error] : m_errors) {
        if (time > now - kRecentUs) {
            recent += error;
            ++recentCount;
        } else {
            older += error;
            ++olderCount;
        }
    }
    // Each half needs five errors, so that a few stray values cannot pass for a steady offset.
    if (recentCount < 5 || olderCount < 5)
        return std::nullopt;
    recent /= recentCount;
    older /= olderCount;
    // Only an error that has stopped moving is worth a splice.
    if (std::abs(recent - older) < kStableUs)
        return recent;
    return std::nullopt;
}

// Returns 0 once the splice is set up, a positive number of frames still to arrive, or -1 when
// waiting would not help. The whole search range must fit, because align() may choose either end
// of it.
std::int64_t TimedPlayout::beginSplice(std::int64_t jump, std::int64_t end, std::int64_t search) {
    const auto p = std::int64_t(std::floor(m_pos));
    const std::int64_t lo = jump - search;
    const std::int64_t hi = jump + search;
    if (p + std::min<std::int64_t>(0, lo) - 2 < std::max(m_base, runStart()))
        return -1; // the audio behind is no longer kept
    const std::int64_t need = p + std::max<std::int64_t>(0, hi) + kSpliceFrames + kFadeFrames + 8;
    // If another run follows, this one gets no more frames.
    if (need > end)
        return end < m_base + m_count ? -1 : need - end;
    m_chosenJump = align(p, jump, lo, hi);
    m_spliceJumpUs = m_wantJumpUs;
    m_splicing = kSpliceFrames;
    m_wantJump.reset();
    return 0;
}

std::int64_t TimedPlayout::align(std::int64_t a, std::int64_t t, std::int64_t lo, std::int64_t hi) const {
    std::array<double, kAlignPoints> ref{};
    for (int k = 0; k < kAlignPoints; ++k)
        ref[std::size_t(k)] = frameSum(a + 2 * k);
    // Nearest candidates first, so that of equal matches the one closest to the wanted jump wins.
    std::int64_t best = t;
    double bestScore = 0.0;
    // Candidates go t, t + 1, t - 1, t + 2 and so on; a range of 96 frames either way gives 193 of
    // them.
    for (std::int64_t i = 0; i <= 2 * std::max(t - lo, hi - t); ++i) {
        const std::int64_t c = t + (i % 2 == 1 ? (i + 1) / 2 : -(i / 2));
        if (c < lo || c > hi)
            continue;
        double dot = 0.0;
        double energy = 0.0;
        for (int k = 0; k < kAlignPoints; ++k) {
            const double v = frameSum(a + c + 2 * k);
            dot += ref[std::size_t(k)] * v;
            energy += v * v;
        }
        // Dividing by the candidate's own energy keeps loud passages from winning by level alone,
        // and the added 1 avoids a division by zero. In silence no score rises above 0, so the
        // wanted jump stands.
        const double score = dot / std::sqrt(energy + 1.0);
        if (score > bestScore + 0.000001) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

void TimedPlayout::spliced(std::int64_t now) {
    if (m_spliceKind == SpliceKind::Held) {
        ++m_counters.resyncs;
        ++m_counters.heldSplices;
    } else if (m_spliceKind == SpliceKind::Retime) {
        ++m_counters.retimeSplices;
    } else {
        ++m_counters.startSplices;
    }
    // What the splice did not remove of the error stays for the steering.
    m_ema = double(m_spliceJumpUs) - double(m_chosenJump) * kPlayoutMicrosPerFrame;
    // The old errors were measured before the jump and would ask for the same correction again.
    m_errors.clear();
    m_noHeldBefore = now + kHeldPauseUs;
}

void TimedPlayout::retime(std::int64_t us) {
    if (us == 0)
        return;
    for (Mark& mark : m_marks)
        mark.time += us;
    // Stopped, the next start aligns to the moved times by itself.
    if (m_stopped)
        return;
    // The error (fed time less due time) falls by the move at once: in its smoothing, in the
    // window a held offset is judged over and in a start still being measured.
    const double moved = double(us);
    m_ema -= moved;
    for (auto& entry : m_errors)
        entry.second -= moved;
    // The sum holds one error per measurement, so the move is taken off once for each of them.
    m_errorSum -= moved * double(m_errorCount);
    if (m_splicing > 0) {
        // What that splice leaves is error after it: the move is part of it.
        m_spliceJumpUs -= us;
        m_retimeDue = true;
    } else if (m_wantJump) {
        // The jump has not begun, so it can still take in the move and one splice does for both.
        m_wantJumpUs -= us;
        m_wantJump = framesIn(double(m_wantJumpUs));
    } else {
        m_retimeDue = true;
    }
}

void TimedPlayout::stop() {
    m_stopped = true;
    m_retimeDue = false;
    m_ema = 0.0;
    m_errors.clear();
    m_wantJump.reset();
    m_splicing = 0;
    // No measurement runs while stopped; take() clears this again when a run starts.
    m_measured = true;
}

} // namespace parvolan
