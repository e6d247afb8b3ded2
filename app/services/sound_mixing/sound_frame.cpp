/*
 * Turns one frame's sources into mixes for local players and packets for other devices, working
 * from the input alone apart from the meters and the mixer's memory. The sources are metered and
 * filtered once into a live list, which each playing output and push then mixes with its own
 * volume and rules. Player writes, packets and latencies come back in the result for the caller to
 * carry out.
 */
#include "app/services/sound_mixing/sound_frame.h"

namespace parvolan {

namespace {

// A stream's route shows the sound it holds back: one frame per waiting packet, plus the frame
// being played.
int pullLatencyMs(int waitingPackets) {
    // Three waiting packets give 40 ms.
    return 10 * waitingPackets + 10;
}

} // namespace

FrameResult SoundFrame::mix(const FrameInput& input) {
    FrameResult result;
    // Must come before the mixes below, which compare stored gains with this frame's number.
    m_mixer.nextFrame();
    std::vector<LiveSource> live;
    live.reserve(input.sources.size());
    for (const FrameSource& source : input.sources) {
        // A source whose route is off still moves its meter, so the page shows it is heard.
        if (source.samples && source.route) {
            m_levels.meter(source.point.toString(), *source.samples);
            if (source.route->on && source.route->playing())
                live.push_back({source.point, source.channels, *source.samples, source.route->volume});
        }
        if (source.waitingPackets && source.route && source.route->playing())
            result.latencyMs.insert(source.point, pullLatencyMs(*source.waitingPackets));
    }
    // Latencies gathered so far are still returned, though nothing is mixed.
    if (live.empty())
        return result;

    for (const FrameOutput& output : input.outputs) {
        if (!output.route || !output.route->playing())
            continue;
        const AudioPoint point = localOutputPoint(output.name);
        const std::optional<MixedFrame> samples = m_mixer.mix(live, point, output.route->volume, input.virtualMicOn);
        if (!samples)
            continue;
        m_levels.meter(point.toString(), *samples);
        result.played.push_back({output.name, input.timeUs + output.delayUs, *samples});
    }
    for (const FramePush& push : input.pushes) {
        if (!push.route || !push.route->playing())
            continue;
        const std::optional<MixedFrame> samples =
            m_mixer.mix(live, push.point, push.route->volume, input.virtualMicOn, &push.served);
        if (!samples)
            continue;
        m_levels.meter(push.point.toString(), *samples);
        AudioPacket packet;
        packet.seq = push.sequence;
        // The packet carries the frame's own time, without the delay that local outputs add.
        packet.time = input.timeUs;
        packet.channels = 2;
        packet.samples.assign(samples->begin(), samples->end());
        packet.stream = push.stream;
        result.sent.push_back({push.id, std::move(packet)});
        // Whole milliseconds, rounded down: 45,500 µs is reported as 45.
        result.latencyMs.insert(push.point, int(input.speakerDelayUs / 1000));
    }
    return result;
}

} // namespace parvolan
