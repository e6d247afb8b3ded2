// The mixing bus, its limiter, the meter and the interpolating reader, each against the numbers a
// wrong ramp, a late attack, a meter off by its scale or a read past the allowed frames would miss.

#include "app/services/sound_sharing/audio_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace parvolan;

namespace {

// One packet's worth of sound: 480 frames with the channels interleaved, so a stereo block has 960
// samples and frame f starts at index 2 x f.
std::vector<std::int16_t> constantBlock(int channels, std::int16_t value) {
    return std::vector<std::int16_t>(std::size_t(channels) * kPacketFrames, value);
}

} // namespace

// The last two arguments of add() are the gain to reach and the gain to start from. Frame f plays
// at from + (gain - from) x (f + 1) / 480, so the target is met on the last frame and the next
// block can start there without a jump.
TEST(AudioMixTest, SourcesRampTheirGainAcrossTheFrame) {
    AudioMix fadeIn;
    EXPECT_TRUE(fadeIn.empty());
    fadeIn.add(constantBlock(2, 4800), 2, 1.0, 0.0);
    EXPECT_FALSE(fadeIn.empty());
    EXPECT_FLOAT_EQ(fadeIn.mix()[0], 10.0f) << "1/480 on the first frame";
    EXPECT_FLOAT_EQ(fadeIn.mix()[1], 10.0f);
    // Frame 239 is the 240th step of 480, so half the gain: 4800 x 0.5 = 2400.
    EXPECT_FLOAT_EQ(fadeIn.mix()[2 * 239], 2400.0f);
    EXPECT_FLOAT_EQ(fadeIn.mix()[2 * 479 + 1], 4800.0f) << "the full gain on the last";

    AudioMix mono;
    // Sources add up, each at its own gain: 1000 x 0.5 - 200 x 1.0 = 300.
    mono.add(constantBlock(1, 1000), 1, 0.5, 0.5);
    mono.add(constantBlock(1, -200), 1, 1.0, 1.0);
    for (int f : {0, 200, 479}) {
        EXPECT_FLOAT_EQ(mono.mix()[std::size_t(2 * f)], 300.0f) << "a mono source reaches both channels";
        EXPECT_FLOAT_EQ(mono.mix()[std::size_t(2 * f + 1)], 300.0f);
    }

    AudioMix stereo;
    std::vector<std::int16_t> leftOnly = constantBlock(2, 0);
    for (std::size_t f = 0; f < kPacketFrames; ++f)
        leftOnly[2 * f] = 1000;
    stereo.add(leftOnly, 2, 2.0, 2.0);
    // Index 100 is the left sample of frame 50, and a gain above 1 really amplifies: the bus
    // itself does not limit.
    EXPECT_FLOAT_EQ(stereo.mix()[100], 2000.0f);
    EXPECT_FLOAT_EQ(stereo.mix()[101], 0.0f) << "channels stay apart";

    AudioMix fadeOut;
    fadeOut.add(constantBlock(1, 4800), 1, 0.0, 1.0);
    EXPECT_FALSE(fadeOut.empty()) << "a source fading out still plays its last frame";
    // The first frame is already one step down: 4800 x 479/480 = 4790.
    EXPECT_FLOAT_EQ(fadeOut.mix()[0], 4790.0f);
    EXPECT_FLOAT_EQ(fadeOut.mix()[2 * 479], 0.0f);

    // Negative gains count as zero rather than turning the wave over. Only when both ends of the
    // ramp are silent does the mix stay empty.
    struct Silent {
        double gain;
        double from;
    };
    for (const Silent& s : {Silent{0.0, 0.0}, Silent{-1.0, 0.0}, Silent{0.0, -0.5}}) {
        AudioMix mix;
        mix.add(constantBlock(2, 1000), 2, s.gain, s.from);
        EXPECT_TRUE(mix.empty()) << s.gain << " from " << s.from;
        EXPECT_FLOAT_EQ(mix.mix()[0], 0.0f);
    }

    AudioMix shortBlock;
    // Ten samples are five stereo frames, so index 9 is the last one with sound.
    shortBlock.add(std::vector<std::int16_t>(10, 500), 2, 1.0, 1.0);
    EXPECT_FLOAT_EQ(shortBlock.mix()[9], 500.0f);
    EXPECT_FLOAT_EQ(shortBlock.mix()[10], 0.0f) << "nothing is read beyond a short block";
}

// take() finds the gain that brings the peak to 32767 and reaches it just before the peak plays.
// Here 2 x 32767 = 65534 needs 0.5.
TEST(AudioMixTest, TheLimiterLowersAheadOfTheFirstClipAndRecoversSlowly) {
    // Two full-scale sources in phase from frame 200 on, quiet before it.
    std::vector<std::int16_t> source = constantBlock(2, 2000);
    for (std::size_t i = 400; i < source.size(); ++i)
        source[i] = 32767;
    AudioMix loud;
    loud.add(source, 2, 1.0, 1.0);
    loud.add(source, 2, 1.0, 1.0);
    AudioLimiter limiter;
    const auto out = loud.take(limiter);
    EXPECT_EQ(limiter.gain(), 0.5);
    EXPECT_EQ(out[2 * 200], 32767) << "the first loud frame is met at gain 0.5 exactly";
    EXPECT_EQ(out[2 * 479 + 1], 32767);
    EXPECT_EQ(out[2 * 79], 4000) << "frames before the ramp keep the old gain";
    // The fall covers the 120 frames before the loud one, in steps of 1/121. Frame 80 takes the
    // first step, 3983 after rounding, frame 199 the 120th, 2017, and frame 200 plays at the full
    // 0.5.
    EXPECT_EQ(out[2 * 80], std::lround(4000 * (1.0 - 0.5 * 1.0 / 121.0)));
    EXPECT_EQ(out[2 * 199], std::lround(4000 * (1.0 - 0.5 * 120.0 / 121.0)));
    // A step is about 16.5 sample values, so rounding cannot make two neighbours equal.
    for (int f = 81; f < 200; ++f)
        EXPECT_LT(out[std::size_t(2 * f)], out[std::size_t(2 * f - 2)]) << "the ramp falls at frame " << f;

    // The same limiter goes on to the next block, so its gain of 0.5 carries over although this
    // block needs no limiting.
    AudioMix quiet;
    quiet.add(constantBlock(2, 10000), 2, 1.0, 1.0);
    const auto after = quiet.take(limiter);
    EXPECT_DOUBLE_EQ(limiter.gain(), 0.525);
    // Here the steps are 1/481 of the rise of 0.025: the first sample is 5001 and the last frame
    // 5249, one step short of 0.525.
    EXPECT_EQ(after[0], std::lround(10000 * (0.5 + 0.025 / 481.0)));
    EXPECT_EQ(after[2 * 479], std::lround(10000 * (0.5 + 0.025 * 480.0 / 481.0))) << "the release ramps across the whole frame";

    // Loud from the first frame: no room for a ramp, the whole frame at the lower gain.
    AudioLimiter fresh;
    AudioMix atOnce;
    atOnce.add(constantBlock(2, 30000), 2, 2.0, 2.0);
    const auto first = atOnce.take(fresh);
    EXPECT_EQ(first[0], 32767);
    EXPECT_EQ(first[959], 32767);
    EXPECT_DOUBLE_EQ(fresh.gain(), 32767.0 / 60000.0);

    AudioLimiter untouched;
    AudioMix fine;
    std::vector<std::int16_t> peak16k = constantBlock(2, -1234);
    // An odd index, so the peak sits in the right channel alone. At gain 1 every sample must come
    // out unchanged.
    peak16k[517] = 16000;
    fine.add(peak16k, 2, 1.0, 1.0);
    const auto same = fine.take(untouched);
    EXPECT_EQ(untouched.gain(), 1.0);
    for (std::size_t i = 0; i < same.size(); ++i)
        EXPECT_EQ(same[i], peak16k[i]) << i;

    // Negative excursions are limited as well, down to -32,768 at most.
    AudioLimiter below;
    AudioMix negative;
    negative.add(constantBlock(1, -32768), 1, 1.5, 1.5);
    const auto low = negative.take(below);
    // The peak is measured by magnitude: 32768 x 1.5 = 49152 is brought to 32767, with the sign
    // kept.
    EXPECT_EQ(low[0], -32767);
    EXPECT_LT(below.gain(), 1.0);
}

// The level is (dB + 60) / 60 held between 0 and 1, where dB comes from the rms against 32768.
// Half scale is about -6.02 dB and reads about 0.9.
TEST(AudioMixTest, TheMeterReadsMinus60To0Decibels) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        double level;
    };
    const Case cases[] = {
        {"no samples", {}, 0.0},
        {"silence", constantBlock(2, 0), 0.0},
        {"full scale negative", constantBlock(2, -32768), 1.0},
        {"half scale, -6 dBFS", constantBlock(1, 16384), (20.0 * std::log10(0.5) + 60.0) / 60.0},
        {"-20 dBFS", constantBlock(1, 3277), (20.0 * std::log10(3277.0 / 32768.0) + 60.0) / 60.0},
        {"below -60 dBFS", constantBlock(1, 30), 0.0},
        {"a square wave reads its rms", {16384, -16384, 16384, -16384}, (20.0 * std::log10(0.5) + 60.0) / 60.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AudioMix::level(c.samples), c.level, 1e-12) << c.what;
    // 33 is about -59.94 dB, which reads near 0.001, while the 30 above is about -60.8 dB and is
    // cut to 0.
    EXPECT_NEAR(AudioMix::level(constantBlock(1, 33)), 0.0, 0.002) << "just above -60 dBFS";
    EXPECT_GT(AudioMix::level(constantBlock(1, 33)), 0.0);
}

// Positions count in absolute frames and `base` is the number of the first frame stored. `lo` and
// `hi` are the first and last frames that may be read; beyond them the edge frame is repeated.
TEST(AudioMixTest, ReadBetweenFollowsTheSplineAndStaysWithinItsFrames) {
    const std::vector<std::int16_t> steps = {0, 0, 100, 100};    // frames -1..2
    // At 2.5 the four points are 100, 200, 300 and 300 again: (-100 + 9 x 200 + 9 x 300 - 300) /
    // 16 = 256.25. Reading the 10000 instead would give -350.
    const std::vector<std::int16_t> ramp = {0, 100, 200, 300, 10000}; // frame 4 lies beyond hi
    // Stereo from frame 10 on: the left channel counts up, the right holds its own values.
    const std::vector<std::int16_t> stereo = {1, -7, 2, -5, 3, -3, 4, -1};
    struct Case {
        const char* what;
        const std::vector<std::int16_t>* data;
        int channels;
        std::int64_t base;
        int channel;
        std::int64_t lo;
        std::int64_t hi;
        double pos;
        double expected;
    };
    const Case cases[] = {
        {"a whole position is the stored sample", &ramp, 1, 0, 0, 0, 3, 2.0, 200.0},
        {"half-way up a step", &steps, 1, -1, 0, -1, 2, 0.5, 50.0},
        {"a straight line stays straight", &ramp, 1, 0, 0, 0, 3, 1.25, 125.0},
        {"next to hi the frame at hi repeats", &ramp, 1, 0, 0, 0, 3, 2.5, 256.25},
        {"next to lo the frame at lo repeats", &ramp, 1, 0, 0, 0, 3, 0.5, 43.75},
        {"beyond hi reads hi", &ramp, 1, 0, 0, 0, 3, 7.0, 300.0},
        {"the right channel from a later base", &stereo, 2, 10, 1, 10, 13, 11.5, -4.0},
        {"the left channel from a later base", &stereo, 2, 10, 0, 10, 13, 12.0, 3.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(readBetween(*c.data, c.channels, c.base, c.channel, c.lo, c.hi, c.pos), c.expected, 1e-9) << c.what;
}
