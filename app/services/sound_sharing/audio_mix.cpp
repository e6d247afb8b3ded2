/*
 * Sums sources into one stereo buffer of floats, then scales that sum back to 16 bits with a gain
 * that bends before loud samples. Sources go in through the bus one by one, and taking the frame
 * passes the buffer through a limiter. The limiter's gain is the only state that outlives a frame,
 * so frames must reach it in playing order. The level meter and the spline reader at the end stand
 * apart and keep no state.
 */
#include "app/services/sound_sharing/audio_mix.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

constexpr double kFullScale = 32767.0;
// 2.5 ms: short enough to stop the first loud sample, long enough not to click.
constexpr int kAttackFrames = 120;
// Applied once per call, not per sample: from 0.5 with quiet input the gain goes to 0.525, then
// 0.54875.
constexpr double kReleaseStep = 0.05;

} // namespace

void AudioLimiter::apply(std::span<const float> mix, std::span<std::int16_t> out) {
    const int frames = int(std::min(mix.size(), out.size()) / 2);
    double peak = 0.0;
    int first = -1;
    for (int i = 0; i < frames * 2; ++i) {
        const double magnitude = std::abs(double(mix[std::size_t(i)]));
        peak = std::max(peak, magnitude);
        // Tested with the gain carried over, so a loud frame that this gain already holds under
        // full scale starts no new attack.
        if (first < 0 && magnitude * m_gain > kFullScale)
            first = i / 2;
    }
    const double want = peak > kFullScale ? kFullScale / peak : 1.0;
    double next = 0.0;
    int start = 0;
    int end = frames;
    if (want < m_gain) {
        next = want;
        // With the first clipping sample in frame 200 the ramp covers frames 80 to 199, and frame
        // 200 on gets the full reduction. When frame 0 clips there is no room for a ramp and the
        // gain drops at once.
        end = std::max(first, 0);
        start = std::max(0, end - kAttackFrames);
    } else {
        // Moving only part of the way up to the wanted gain keeps the peak within full scale. Here
        // the ramp spans the whole block, since start and end keep their first values.
        next = std::min(1.0, m_gain + (want - m_gain) * kReleaseStep);
    }
    for (int f = 0; f < frames; ++f) {
        double g = 0.0;
        if (f >= end)
            g = next;
        else if (f < start)
            g = m_gain;
        else
            g = m_gain + (next - m_gain) * double(f - start + 1) / double(end - start + 1);
        for (int c = 0; c < 2; ++c) {
            const std::size_t at = std::size_t(f) * 2 + std::size_t(c);
            const double value = std::round(double(mix[at]) * g);
            out[at] = std::int16_t(std::clamp(value, -32768.0, 32767.0));
        }
    }
    m_gain = next;
}

void AudioMix::add(std::span<const std::int16_t> samples, int channels, double gain, double from) {
    // Both ends must be silent to skip a source: a fade from 1 to 0 still has sound in it. A
    // skipped source leaves the bus marked empty.
    if (gain <= 0.0 && from <= 0.0)
        return;
    if (channels != 1 && channels != 2)
        return;
    // A short block mixes what it has; nothing is read beyond it.
    const int frames = int(std::min<std::size_t>(kPacketFrames, samples.size() / std::size_t(channels)));
    for (int f = 0; f < frames; ++f) {
        // The first frame is already one step along and the last lands on the new gain: from 0 to
        // 1, frame 0 gets 1/480 and frame 239 gets 0.5.
        const double g = from == gain ? gain : from + (gain - from) * double(f + 1) / double(kPacketFrames);
        const auto at = std::size_t(f);
        if (channels == 2) {
            m_mix[2 * at] += float(double(samples[2 * at]) * g);
            m_mix[2 * at + 1] += float(double(samples[2 * at + 1]) * g);
        } else {
            const auto value = float(double(samples[at]) * g);
            m_mix[2 * at] += value;
            m_mix[2 * at + 1] += value;
        }
    }
    m_empty = false;
}

std::array<std::int16_t, kMixSamples> AudioMix::take(AudioLimiter& limiter) const {
    std::array<std::int16_t, kMixSamples> out{};
    limiter.apply(m_mix, out);
    return out;
}

double AudioMix::level(std::span<const std::int16_t> samples) {
    if (samples.empty())
        return 0.0;
    double sum = 0.0;
    for (std::int16_t x : samples)
        sum += double(x) * double(x);
    const double rms = std::sqrt(sum / double(samples.size())) / 32768.0;
    if (rms == 0.0)
        return 0.0;
    // An RMS of a tenth of full scale is -20 dB, which reads as 40/60, about 0.67.
    return std::clamp((20.0 * std::log10(rms) + 60.0) / 60.0, 0.0, 1.0);
}

double readBetween(std::span<const std::int16_t> data, int channels, std::int64_t base, int channel, std::int64_t lo,
                   std::int64_t hi, double pos) {
    const double floorPos = std::floor(pos);
    const auto i = std::int64_t(floorPos);
    const double t = pos - floorPos;
    auto sample = [&](std::int64_t k) {
        // Clamping before subtracting the base keeps each read inside the allowed frames, so the
        // caller must make sure that data holds all of lo to hi.
        const std::int64_t held = std::clamp(k, lo, hi);
        return double(data[std::size_t((held - base) * channels + channel)]);
    };
    if (t == 0.0)
        return sample(i);
    const double p0 = sample(i - 1);
    const double p1 = sample(i);
    const double p2 = sample(i + 1);
    const double p3 = sample(i + 2);
    // The cubic gives p1 at t = 0 and p2 at t = 1, so neighbouring stretches join without a step.
    // Between them it can pass beyond both samples.
    const double a = 0.5 * (p2 - p0);
    const double b = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
    const double c = 0.5 * (p3 - p0) + 1.5 * (p1 - p2);
    return ((c * t + b) * t + a) * t + p1;
}

} // namespace parvolan
