#include "app/services/sound_sharing/audio_packetizer.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

constexpr double kMicrosPerFrame = 1000000.0 / kSampleRate;
// The line remembers the last 1.5 s of packets, so packet times sit on the earliest capture seen
// over that span.
constexpr std::int64_t kLinePackets = 150;
// A capture that is later than the line by more than one packet, for 300 ms in a row, has really
// moved: the line then forgets the older, earlier offsets and follows it.
constexpr std::int64_t kLateSlack = 10000;
constexpr int kLateToFollow = 30;

} // namespace

AudioPacketizer::AudioPacketizer(int channels) : m_channels(channels) {}

std::vector<AudioPacket> AudioPacketizer::add(std::span<const std::int16_t> samples, std::int64_t firstFrameUs) {
    std::vector<AudioPacket> done;
    const std::size_t packetSamples = std::size_t(m_channels) * kPacketFrames;
    if (m_pending.empty())
        m_pending.resize(packetSamples);
    std::size_t i = 0;
    while (i < samples.size()) {
        if (!m_start) {
            const auto frame = std::int64_t(i / std::size_t(m_channels));
            m_start = firstFrameUs + std::llround(double(frame) * kMicrosPerFrame);
        }
        const std::size_t take = std::min(packetSamples - m_filled, samples.size() - i);
        std::copy_n(samples.begin() + std::ptrdiff_t(i), take, m_pending.begin() + std::ptrdiff_t(m_filled));
        m_filled += take;
        i += take;
        if (m_filled == packetSamples) {
            AudioPacket packet;
            packet.seq = m_nextSeq++;
            packet.time = timeFor(*m_start);
            packet.channels = m_channels;
            packet.samples = m_pending;
            packet.stream = 0;
            done.push_back(std::move(packet));
            m_filled = 0;
            m_start.reset();
        }
    }
    return done;
}

std::int64_t AudioPacketizer::timeFor(std::int64_t start) {
    const std::int64_t k = m_count++;
    const std::int64_t offset = start - k * kPacketMicros;
    if (!m_line.empty()) {
        const auto lowest = std::min_element(m_line.begin(), m_line.end(), [](const LineEntry& a, const LineEntry& b) { return a.offset < b.offset; });
        if (offset > lowest->offset + kLateSlack) {
            if (++m_late >= kLateToFollow) {
                while (m_line.size() > std::size_t(kLateToFollow - 1))
                    m_line.pop_front();
                m_late = 0;
            }
        } else {
            m_late = 0;
        }
    }
    m_line.push_back({k, offset});
    while (m_line.front().packet <= k - kLinePackets)
        m_line.pop_front();
    const auto lowest = std::min_element(m_line.begin(), m_line.end(), [](const LineEntry& a, const LineEntry& b) { return a.offset < b.offset; });
    return k * kPacketMicros + lowest->offset;
}

} // namespace parvolan
