#pragma once

#include "app/services/sound_sharing/audio_mix.h"
#include "app/services/sound_sharing/audio_point.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace parvolan {

// One source that plays in this frame: its point, its frame of samples and its route's volume.
struct LiveSource {
    AudioPoint point;
    int channels = 2;
    std::vector<std::int16_t> samples;
    double volume = 1.0;
};

using MixedFrame = std::array<std::int16_t, kMixSamples>;

// Whether the sound of `source` belongs in the mix for `destination`. The virtual microphone
// takes microphones only; nothing goes back to the device it came from; and while the virtual
// microphone is on, other devices' microphones go there and not to this computer's speaker,
// where the person would hear the other side's room twice.
bool routes2(const AudioPoint& source, const AudioPoint& destination, bool virtualMicOn);

// The "<device>/<kind>" of where this computer's capture `name` ("mic", "system") starts.
AudioPoint localSourcePoint(const QString& name);
// The point of this computer's output `name` ("speaker", "virtualMic").
AudioPoint localOutputPoint(const QString& name);

// Mixes a frame's live sources per destination. Each source's gain into each destination is
// remembered for one frame, so a volume change ramps across the frame instead of clicking, and a
// source that starts, or comes back after a silent frame, fades in from nothing. Each
// destination keeps its own limiter, whose gain carries from frame to frame.
class FrameMixer {
public:
    // A new frame: gains stored in the frame before are the ones a source ramps from.
    void nextFrame() { ++m_frame; }
    std::int64_t frameCount() const { return m_frame; }

    // The mix for `destination` at `volume` of the sources that belong there, or nothing when
    // none does. `served` (for a destination on another device) names this computer's captures
    // ("mic", "system") that device already receives unmixed: those are left out.
    std::optional<MixedFrame> mix(const std::vector<LiveSource>& sources, const AudioPoint& destination, double volume,
                                  bool virtualMicOn, const QSet<QString>* served = nullptr);

private:
    struct Gain {
        std::int64_t frame = 0;
        double gain = 0.0;
    };
    std::int64_t m_frame = 0;
    QHash<QString, Gain> m_gains;
    QHash<QString, AudioLimiter> m_limiters;
};

} // namespace parvolan
