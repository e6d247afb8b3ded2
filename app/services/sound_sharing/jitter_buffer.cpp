/*
 * Turns packets that come in irregularly into a steady run of blocks. push() files a packet under
 * its sequence number and updates the jitter estimate; pop() waits until the target depth is
 * reached, then moves m_next on by one per block and plays the packet found there or a
 * concealment. The list itself is unordered, so the order comes from searching by sequence number.
 * An underrun or a restart clears m_next, which sends pop() back to filling and lets push() accept
 * any sequence number as a new start.
 */
#include "app/services/sound_sharing/jitter_buffer.h"

#include "app/services/sound_sharing/sequence_numbers.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

std::int16_t roundedSample(double value) {
    return std::int16_t(std::clamp(std::round(value), -32768.0, 32767.0));
}

} // namespace

JitterBuffer::JitterBuffer(int channels)
    : m_channels(channels), m_out(std::size_t(channels) * kPacketFrames, 0) {
    // One more than can wait before a restart, so the steady state never grows the list.
    m_packets.reserve(kRestartAbove + 2);
}

void JitterBuffer::push(AudioPacket packet, std::int64_t arrival) {
    // pop() copies the samples into m_out without checking their length, so a packet of another
    // size must not get into the list.
    if (packet.channels != m_channels || packet.samples.size() != m_out.size())
        return;
    const bool releasing = m_next.has_value();
    // The turn of this number has passed, played or concealed. Leaving here also keeps late
    // packets out of the jitter estimate.
    if (releasing && isEarlierSequence(packet.seq, *m_next)) {
        ++m_counters.late;
        return;
    }
    const std::int64_t time = packet.time;
    // A duplicate replaces the waiting packet, so a sequence number is in the list at most once.
    if (const int at = find(packet.seq); at >= 0)
        m_packets[std::size_t(at)] = std::move(packet);
    else
        m_packets.push_back(std::move(packet));
    if (m_lastArrival && m_lastPacketTime) {
        // In reals: packet times are the peer's, and any two of them may lie too far apart for
        // an integer difference.
        const double d = (double(arrival) - double(*m_lastArrival)) - (double(time) - double(*m_lastPacketTime));
        // One sixteenth of the difference goes in: a packet 8 ms off its spacing lifts a jitter of
        // 0 to 500 microseconds.
        m_jitter += (std::abs(d) - m_jitter) / 16.0;
    }
    // Also for a packet that came out of order: the jitter is measured between arrivals.
    m_lastArrival = arrival;
    m_lastPacketTime = time;
    if (releasing && int(m_packets.size()) > kRestartAbove)
        restart();
}

std::optional<std::span<const std::int16_t>> JitterBuffer::pop() {
    if (!m_started) {
        if (int(m_packets.size()) < m_target)
            return std::nullopt;
        m_started = true;
        if (!m_next)
            m_next = m_packets[std::size_t(oldest())].seq;
    }
    // The expected number moves on whether or not its packet is here, so a gap costs one concealed
    // block per missing number.
    const int at = find(*m_next);
    *m_next += 1;
    if (at >= 0) {
        AudioPacket p = take(at);
        ++m_counters.played;
        m_missed = 0;
        std::copy(p.samples.begin(), p.samples.end(), m_out.begin());
        // The swap keeps the samples for conceal() without copying or allocating.
        m_last.swap(p.samples);
        m_playedTime = p.time;
        if (settle()) {
            // Two packets leave as one block, which takes 10 ms off the delay. If the second is
            // missing, nothing is skipped.
            if (const int second = find(*m_next); second >= 0) {
                AudioPacket q = take(second);
                *m_next += 1;
                ++m_counters.skipped;
                crossfadeInto(q.samples);
                m_last.swap(q.samples);
                m_playedTime = q.time;
            }
        }
        if (m_fadeInPending) {
            m_fadeInPending = false;
            fadeIn();
        }
        return std::span<const std::int16_t>(m_out);
    }
    if (m_playedTime) // wrapping, since the time is the peer's
        m_playedTime = std::int64_t(std::uint64_t(*m_playedTime) + std::uint64_t(kPacketMicros));
    // Nothing is waiting, so the target grows by two packets and filling starts again. This call
    // still returns a concealed block; the following ones return nothing until the target is
    // reached.
    if (m_packets.empty()) {
        ++m_counters.underruns;
        m_target = std::min(m_target + 2, kMaxTarget);
        m_calm = 0;
        m_started = false;
        m_next.reset();
    } else {
        // The missing packet is given up on: the ones behind it are already here.
        ++m_counters.lost;
    }
    conceal();
    return std::span<const std::int16_t>(m_out);
}

int JitterBuffer::find(std::uint32_t seq) const {
    for (std::size_t i = 0; i < m_packets.size(); ++i) {
        if (m_packets[i].seq == seq)
            return int(i);
    }
    return -1;
}

// The list must not be empty; pop() asks only once the target, at least two packets, is waiting.
int JitterBuffer::oldest() const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < m_packets.size(); ++i) {
        if (isEarlierSequence(m_packets[i].seq, m_packets[best].seq))
            best = i;
    }
    return int(best);
}

// The last packet fills the hole, which avoids shifting the others but gives up their order in the
// list.
AudioPacket JitterBuffer::take(int index) {
    AudioPacket p = std::move(m_packets[std::size_t(index)]);
    if (std::size_t(index) + 1 != m_packets.size())
        m_packets[std::size_t(index)] = std::move(m_packets.back());
    m_packets.pop_back();
    return p;
}

// Keeps just the newest packet and fills up again from there, so the piled-up delay goes in one
// step.
void JitterBuffer::restart() {
    std::size_t newest = 0;
    for (std::size_t i = 1; i < m_packets.size(); ++i) {
        if (isEarlierSequence(m_packets[newest].seq, m_packets[i].seq))
            newest = i;
    }
    AudioPacket keep = std::move(m_packets[newest]);
    m_packets.clear();
    m_packets.push_back(std::move(keep));
    m_next.reset();
    m_started = false;
    m_fadeInPending = true;
    ++m_counters.restarts;
}

bool JitterBuffer::settle() {
    // Three times the jitter in milliseconds plus 4 ms, in whole packets.
    const int want = std::clamp(int(std::ceil((m_jitter * 3.0 / 1000.0 + 4.0) / 10.0)), kMinTarget, kMaxTarget);
    if (want > m_target) {
        m_target = want;
        m_calm = 0;
    } else if (want < m_target) {
        // The target rises at once but falls by one packet only after 201 played blocks that
        // wanted less; blocks that want exactly the target do not reset the count.
        if (++m_calm > kCalmCount) {
            --m_target;
            m_calm = 0;
        }
    }
    if (int(m_packets.size()) > m_target + kMargin) {
        // The surplus must last for 51 played blocks in a row, so a short burst is not skipped.
        if (++m_over > kOverCount) {
            m_over = 0;
            return true;
        }
    } else {
        m_over = 0;
    }
    return false;
}

void JitterBuffer::conceal() {
    ++m_missed;
    m_fadeInPending = true;
    std::fill(m_out.begin(), m_out.end(), std::int16_t(0));
    if (m_last.empty() || m_missed != 1)
        return;
    // The last block played backwards from its end continues the wave without a step, and fades
    // to nothing over 5 ms; the rest of a gap is silence.
    for (int f = 0; f < kConcealFrames; ++f) {
        // Runs from 239/240 on the first frame to 0 on the last, so the silence after it joins
        // without a step.
        const double gain = 1.0 - double(f + 1) / kConcealFrames;
        for (int c = 0; c < m_channels; ++c) {
            const double last = m_last[std::size_t((kPacketFrames - 1 - f) * m_channels + c)];
            m_out[std::size_t(f * m_channels + c)] = roundedSample(last * gain);
        }
    }
}

void JitterBuffer::fadeIn() {
    for (int f = 0; f < kFadeInFrames; ++f) {
        const double gain = double(f + 1) / kFadeInFrames;
        for (int c = 0; c < m_channels; ++c) {
            auto& sample = m_out[std::size_t(f * m_channels + c)];
            sample = roundedSample(sample * gain);
        }
    }
}

void JitterBuffer::crossfadeInto(std::span<const std::int16_t> next) {
    // The fade spans the whole block and ends with the second packet at full weight, so the packet
    // after it follows on directly.
    for (int f = 0; f < kCrossfadeFrames; ++f) {
        const double w = double(f + 1) / kCrossfadeFrames;
        for (int c = 0; c < m_channels; ++c) {
            const auto i = std::size_t(f * m_channels + c);
            m_out[i] = roundedSample(m_out[i] * (1.0 - w) + next[i] * w);
        }
    }
}

} // namespace parvolan
