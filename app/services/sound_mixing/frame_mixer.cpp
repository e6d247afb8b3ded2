/*
 * Decides which sources reach a destination and mixes them with gains that run on from frame to
 * frame. mix asks routes2 about each source, adds those that pass to a bus and hands the bus to
 * the destination's limiter. The frame number must advance once before a frame's mixes, and each
 * destination be mixed once per frame: gains are matched by that number, so a second call would
 * ramp from zero again.
 */
#include "app/services/sound_mixing/frame_mixer.h"

namespace parvolan {

bool routes2(const AudioPoint& source, const AudioPoint& destination, bool virtualMicOn) {
    // Tested before the same-device rule, so this computer's own microphone can reach its own
    // virtual microphone.
    if (destination.kind == QLatin1String("virtualMic"))
        return source.kind == QLatin1String("mic");
    if (source.device == destination.device)
        return false;
    if (!virtualMicOn || !destination.isHere() || destination.kind != QLatin1String("speaker"))
        return true;
    return source.kind != QLatin1String("mic");
}

AudioPoint localSourcePoint(const QString& name) {
    return AudioPoint{QString(), name == QLatin1String("mic") ? QStringLiteral("mic") : QStringLiteral("sound")};
}

AudioPoint localOutputPoint(const QString& name) {
    return AudioPoint{QString(), name == QLatin1String("speaker") ? QStringLiteral("speaker") : QStringLiteral("virtualMic")};
}

std::optional<MixedFrame> FrameMixer::mix(const std::vector<LiveSource>& sources, const AudioPoint& destination,
                                          double volume, bool virtualMicOn, const QSet<QString>* served) {
    AudioMix bus;
    const QString destinationKey = destination.toString();
    for (const LiveSource& source : sources) {
        if (!routes2(source.point, destination, virtualMicOn))
            continue;
        if (served && source.point.isHere()) {
            const QString capture = source.point.kind == QLatin1String("mic") ? QStringLiteral("mic") : QStringLiteral("system");
            if (served->contains(capture))
                continue;
        }
        const double gain = source.volume * volume;
        Gain& memory = m_gains[source.point.toString() + QLatin1Char('>') + destinationKey];
        // A gap of even one frame makes the numbers differ, and the ramp starts at 0.
        const double from = memory.frame == m_frame - 1 ? memory.gain : 0.0;
        bus.add(source.samples, source.channels, gain, from);
        memory = Gain{m_frame, gain};
    }
    if (bus.empty())
        return std::nullopt;
    return bus.take(m_limiters[destinationKey]);
}

} // namespace parvolan
