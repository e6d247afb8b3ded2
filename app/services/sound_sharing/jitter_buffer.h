#pragma once

#include "app/services/sound_sharing/audio_packet.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace parvolan {

// Holds the packets of one received stream and releases them one 10 ms block at a time, in
// sequence order. It keeps as many packets waiting as the measured arrival jitter asks for, hides
// a missing packet with a short fade, and when packets pile up it plays two as one block so the
// delay comes back down. Used on the event loop only: pushes come from the link, pops from the
// engine's frame.
class JitterBuffer {
public:
    static constexpr int kMinTarget = 2;
    static constexpr int kMaxTarget = 30;
    // Packets beyond the target that may wait before the buffer starts eating into them.
    static constexpr int kMargin = 8;
    // After a stall of the receiver this many waiting packets are more delay than is worth keeping.
    static constexpr int kRestartAbove = 60;
    static constexpr int kCalmCount = 200;
    static constexpr int kOverCount = 50;
    static constexpr int kCrossfadeFrames = 480;
    static constexpr int kConcealFrames = 240;
    static constexpr int kFadeInFrames = 120;

    struct Counters {
        std::uint64_t played = 0;
        std::uint64_t lost = 0;
        std::uint64_t late = 0;
        std::uint64_t underruns = 0;
        std::uint64_t skipped = 0;
        std::uint64_t restarts = 0;
    };

    explicit JitterBuffer(int channels);

    // `arrival` is the local clock time at which the packet came in. A packet of another channel
    // count or length, or one older than what was already released, never disturbs the order.
    void push(AudioPacket packet, std::int64_t arrival);
    // The next block of channels x 480 samples, or nothing while the buffer fills. The samples stay
    // valid until the next call; nothing is allocated here once the buffer has played a packet.
    std::optional<std::span<const std::int16_t>> pop();

    int channels() const { return m_channels; }
    int depth() const { return int(m_packets.size()); }
    int target() const { return m_target; }
    double jitter() const { return m_jitter; }
    std::optional<std::int64_t> playedTime() const { return m_playedTime; }
    const Counters& counters() const { return m_counters; }

private:
    int find(std::uint32_t seq) const;
    int oldest() const;
    AudioPacket take(int index);
    void restart();
    bool settle();
    void conceal();
    void fadeIn();
    void crossfadeInto(std::span<const std::int16_t> next);

    int m_channels;
    std::vector<AudioPacket> m_packets;
    std::optional<std::uint32_t> m_next;
    bool m_started = false;
    int m_target = kMinTarget;
    double m_jitter = 0.0;
    std::optional<std::int64_t> m_lastArrival;
    std::optional<std::int64_t> m_lastPacketTime;
    int m_calm = 0;
    int m_over = 0;
    std::vector<std::int16_t> m_last;
    int m_missed = 0;
    bool m_fadeInPending = true;
    std::optional<std::int64_t> m_playedTime;
    std::vector<std::int16_t> m_out;
    Counters m_counters;
};

} // namespace parvolan
