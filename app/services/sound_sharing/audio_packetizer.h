#pragma once

#include "app/services/sound_sharing/audio_packet.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace parvolan {

// Cuts captured sound into packets and stamps each with a time from a smoothed time line: the
// capture path is scheduled with jitter, and a chunk handed over late must not make the packet
// times jump, while a real, lasting shift of the capture still has to be followed.
class AudioPacketizer {
public:
    explicit AudioPacketizer(int channels);

    // Appends interleaved samples whose first frame was captured at `firstFrameUs` and returns the
    // packets they complete, oldest first, all of stream 0. A part-filled packet waits for the next
    // call and keeps the start time of the call that opened it.
    std::vector<AudioPacket> add(std::span<const std::int16_t> samples, std::int64_t firstFrameUs);

private:
    std::int64_t timeFor(std::int64_t start);

    struct LineEntry {
        std::int64_t packet;
        std::int64_t offset;
    };

    int m_channels;
    std::vector<std::int16_t> m_pending;
    std::size_t m_filled = 0;
    std::uint32_t m_nextSeq = 0;
    std::optional<std::int64_t> m_start;
    std::int64_t m_count = 0;
    int m_late = 0;
    std::deque<LineEntry> m_line;
};

} // namespace parvolan
