#pragma once

#include "app/services/sound_sharing/audio_packet.h"

#include <array>
#include <cstdint>
#include <span>

namespace parvolan {

inline constexpr int kMixSamples = kPacketFrames * 2;

// Turns a mixed stereo frame back into 16-bit samples without clipping. Its gain carries from one
// frame to the next, so one limiter belongs to one destination for as long as it plays.
class AudioLimiter {
public:
    // Fills `out` with `mix` (interleaved stereo reals) through the limiter: a loud frame is
    // brought down over at most 120 frames ending exactly at the first sample that would clip,
    // and the gain recovers by 5% of the way back per frame. Allocates nothing.
    void apply(std::span<const float> mix, std::span<std::int16_t> out);
    double gain() const { return m_gain; }

private:
    double m_gain = 1.0;
};

// The mixing bus of one destination for one 10 ms frame: any number of mono or stereo sources,
// each with its own gain ramp, summed into stereo reals that nothing clips until the limiter.
// The bus is a fixed buffer, so mixing a frame allocates nothing.
class AudioMix {
public:
    // `gain` is the source's gain at the end of this frame and `from` its gain at the end of the
    // previous one; the gain ramps between them so that a change never clicks.
    void add(std::span<const std::int16_t> samples, int channels, double gain, double from);
    std::array<std::int16_t, kMixSamples> take(AudioLimiter& limiter) const;
    bool empty() const { return m_empty; }
    std::span<const float> mix() const { return m_mix; }

    // A meter's level of a block of samples: 0 at -60 dBFS or quieter, 1 at full scale, linear in
    // decibels between.
    static double level(std::span<const std::int16_t> samples);

private:
    std::array<float, kMixSamples> m_mix{};
    bool m_empty = true;
};

// The value of one channel at a fractional frame position, read with a Catmull-Rom spline
// through the four frames around it. `data` holds interleaved frames from frame `base` on; only
// frames lo..hi may be read, and positions beyond them repeat the edge frame.
double readBetween(std::span<const std::int16_t> data, int channels, std::int64_t base, int channel, std::int64_t lo,
                   std::int64_t hi, double pos);

} // namespace parvolan
