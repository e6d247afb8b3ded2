#include "app/services/sound_mixing/sound_frame.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

const AudioPoint kSpeaker{QString(), QStringLiteral("speaker")};
const AudioPoint kVirtualMic{QString(), QStringLiteral("virtualMic")};
const AudioPoint kMyMic{QString(), QStringLiteral("mic")};
const AudioPoint kMySound{QString(), QStringLiteral("sound")};
const AudioPoint kPhoneMic{QStringLiteral("phone"), QStringLiteral("mic")};
const AudioPoint kPhoneSound{QStringLiteral("phone"), QStringLiteral("sound")};
const AudioPoint kPhoneSpeaker{QStringLiteral("phone"), QStringLiteral("speaker")};
const AudioPoint kTvSpeaker{QStringLiteral("tv"), QStringLiteral("speaker")};

const RouteView kPlaying{true, AudioState::on, 1.0};

// A stereo frame holding one value, quiet enough that the limiter leaves it alone.
std::vector<std::int16_t> steady(std::int16_t value) {
    return std::vector<std::int16_t>(kMixSamples, value);
}

FrameSource source(AudioPoint point, std::int16_t value, RouteView route = kPlaying) {
    return FrameSource{std::move(point), 2, steady(value), route, std::nullopt};
}

FrameOutput speaker(std::int64_t delayUs = 0) {
    return FrameOutput{QStringLiteral("speaker"), kPlaying, delayUs};
}

TEST(Routes2, EachSourceGoesOnlyWhereItBelongs) {
    struct Case {
        AudioPoint source;
        AudioPoint destination;
        bool virtualMicOn;
        bool belongs;
    };
    const Case cases[] = {
        {kPhoneMic, kVirtualMic, true, true},
        {kMyMic, kVirtualMic, true, true},
        {kPhoneSound, kVirtualMic, true, false},
        {kPhoneMic, kSpeaker, true, false},  // it goes to the virtual microphone instead
        {kPhoneMic, kSpeaker, false, true},
        {kPhoneSound, kSpeaker, true, true},
        {kMyMic, kSpeaker, false, false},    // this computer's own sound never plays back here
        {kPhoneSound, kPhoneSpeaker, false, false},
        {kPhoneMic, kTvSpeaker, true, true},
        {kMySound, kPhoneSpeaker, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routes2(c.source, c.destination, c.virtualMicOn), c.belongs)
            << c.source.toString().toStdString() << " -> " << c.destination.toString().toStdString() << " vm "
            << c.virtualMicOn;
}

TEST(SoundFrame, AStreamThatStartsOrComesBackFadesInOverItsFirstFrame) {
    SoundLevels levels;
    SoundFrame frame(levels);
    const auto mixOf = [&](std::vector<FrameSource> sources) {
        FrameInput input;
        input.sources = std::move(sources);
        input.outputs = {speaker()};
        const FrameResult result = frame.mix(input);
        EXPECT_EQ(result.played.size(), 1u);
        return result.played.empty() ? MixedFrame{} : result.played[0].samples;
    };
    // The first frame of a stream ramps from silence to its gain; the next plays steadily.
    MixedFrame first = mixOf({source(kPhoneSound, 4800)});
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(first[kMixSamples - 1], 4800);
    EXPECT_EQ(mixOf({source(kPhoneSound, 4800)})[0], 4800);

    // Another device joins while the first plays: only the newcomer fades in.
    MixedFrame joined = mixOf({source(kPhoneSound, 4800), source(AudioPoint{"tv", "sound"}, 960)});
    EXPECT_EQ(joined[0], 4800 + 2);
    EXPECT_EQ(joined[kMixSamples - 1], 4800 + 960);

    // One frame without the stream: it fades in again when it returns.
    mixOf({source(AudioPoint{"tv", "sound"}, 960)});
    EXPECT_EQ(mixOf({source(kPhoneSound, 4800), source(AudioPoint{"tv", "sound"}, 960)})[0], 10 + 960);

    // A volume change ramps from the last gain to the new one.
    FrameSource halved = source(kPhoneSound, 4800, RouteView{true, AudioState::on, 0.5});
    const MixedFrame ramp = mixOf({halved});
    EXPECT_EQ(ramp[0], 4795);
    EXPECT_EQ(ramp[kMixSamples - 1], 2400);
}

TEST(SoundFrame, TheVirtualMicrophoneTakesOtherDevicesMicrophonesFromTheSpeaker) {
    for (const bool vmOn : {true, false}) {
        SCOPED_TRACE(vmOn);
        SoundLevels levels;
        SoundFrame frame(levels);
        FrameInput input;
        input.sources = {source(kPhoneMic, 1000)};
        input.virtualMicOn = vmOn;
        input.outputs = {speaker(), FrameOutput{QStringLiteral("virtualMic"), kPlaying, 50'000}};
        input.timeUs = 1'000'000;
        const FrameResult result = frame.mix(input);
        ASSERT_EQ(result.played.size(), vmOn ? 1u : 2u);
        EXPECT_EQ(result.played.back().output, QStringLiteral("virtualMic"));
        EXPECT_EQ(result.played.back().atUs, 1'050'000);
        EXPECT_EQ(levels.stored(kSpeaker.toString()) > 0, !vmOn);
    }
}

TEST(SoundFrame, APushCarriesNeitherTheDevicesOwnSoundNorWhatItIsServedAlready) {
    SoundLevels levels;
    SoundFrame frame(levels);
    FrameInput input;
    input.sources = {source(kPhoneSound, 1000), source(kMySound, 200), source(kMyMic, 30), source(AudioPoint{"tv", "mic"}, 4)};
    input.pushes = {FramePush{7, kPhoneSpeaker, 130, 41, kPlaying, {QStringLiteral("mic")}},
                    FramePush{8, kTvSpeaker, 131, 0xffffffffu, kPlaying, {QStringLiteral("system")}}};
    input.speakerDelayUs = 45'999;
    input.timeUs = 2'000'000;
    frame.mix(input);
    const FrameResult steady = frame.mix(input);
    ASSERT_EQ(steady.sent.size(), 2u);
    // To the phone: this computer's sound and the tv's microphone; not the phone's own sound,
    // not this computer's microphone, which the phone already receives unmixed.
    EXPECT_EQ(steady.sent[0].push, 7);
    EXPECT_EQ(steady.sent[0].packet.samples[0], 200 + 4);
    EXPECT_EQ(steady.sent[0].packet.samples.size(), std::size_t(kMixSamples));
    EXPECT_EQ(steady.sent[0].packet.channels, 2);
    EXPECT_EQ(steady.sent[0].packet.time, 2'000'000);
    EXPECT_EQ(steady.sent[0].packet.stream, 130);
    EXPECT_EQ(steady.sent[0].packet.seq, 41u);
    // To the tv: the phone's sound and this computer's microphone; its served sound stays out.
    EXPECT_EQ(steady.sent[1].push, 8);
    EXPECT_EQ(steady.sent[1].packet.samples[0], 1000 + 30);
    EXPECT_EQ(steady.sent[1].packet.stream, 131);
    EXPECT_EQ(steady.latencyMs.value(kPhoneSpeaker), 45);
    EXPECT_GT(levels.stored(kTvSpeaker.toString()), 0.0);

    // A device that would get nothing but what it already has gets no packet at all.
    FrameInput only;
    only.sources = {source(kPhoneSound, 1000), source(kMyMic, 30)};
    only.pushes = {FramePush{7, kPhoneSpeaker, 130, 0, kPlaying, {QStringLiteral("mic")}}};
    EXPECT_TRUE(frame.mix(only).sent.empty());
}

TEST(SoundFrame, SourcesAndDestinationsOnlyPlayWhileTheirRoutesAreOn) {
    struct Case {
        const char* name;
        std::optional<RouteView> sourceRoute;
        std::optional<RouteView> speakerRoute;
        bool played;
        bool metered;
    };
    const Case cases[] = {
        {"both on", kPlaying, kPlaying, true, true},
        {"source turned off still moves its meter", RouteView{false, AudioState::on, 1}, kPlaying, false, true},
        {"source still starting", RouteView{true, AudioState::starting, 1}, kPlaying, false, true},
        {"source without a route", std::nullopt, kPlaying, false, false},
        {"speaker waiting", kPlaying, RouteView{true, AudioState::waiting, 1}, false, true},
        {"speaker without a route", kPlaying, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundLevels levels;
        SoundFrame frame(levels);
        FrameInput input;
        input.sources = {FrameSource{kPhoneSound, 2, steady(3000), c.sourceRoute, std::nullopt}};
        input.outputs = {FrameOutput{QStringLiteral("speaker"), c.speakerRoute, 0}};
        EXPECT_EQ(frame.mix(input).played.size(), c.played ? 1u : 0u);
        EXPECT_EQ(levels.stored(kPhoneSound.toString()) > 0, c.metered);
    }
}

TEST(SoundFrame, APlainStreamsRouteShowsWhatItsJitterBufferHolds) {
    SoundLevels levels;
    SoundFrame frame(levels);
    FrameInput input;
    // No frame in the stretch this time: the latency is still reported.
    input.sources = {FrameSource{kPhoneSound, 2, std::nullopt, kPlaying, 4},
                     FrameSource{kPhoneMic, 1, std::nullopt, RouteView{true, AudioState::starting, 1}, 9}};
    const FrameResult result = frame.mix(input);
    EXPECT_EQ(result.latencyMs.value(kPhoneSound), 50);
    EXPECT_FALSE(result.latencyMs.contains(kPhoneMic));
    EXPECT_TRUE(result.played.empty());
}

TEST(SoundFrame, EachDestinationKeepsItsOwnLimiter) {
    SoundLevels levels;
    SoundFrame frame(levels);
    FrameInput input;
    input.sources = {source(kPhoneSound, 30000), source(AudioPoint{"tv", "sound"}, 30000)};
    input.outputs = {speaker()};
    input.pushes = {FramePush{1, AudioPoint{"pad", "speaker"}, 5, 0, RouteView{true, AudioState::on, 0.1}, {}}};
    frame.mix(input);
    const FrameResult result = frame.mix(input);
    ASSERT_EQ(result.played.size(), 1u);
    ASSERT_EQ(result.sent.size(), 1u);
    // The speaker's sum would clip and its limiter holds it at full scale; the quiet push is not
    // pulled down with it.
    EXPECT_EQ(result.played[0].samples[kMixSamples - 1], 32767);
    EXPECT_EQ(result.sent[0].packet.samples[0], 6000);
    EXPECT_EQ(result.sent[0].packet.samples[kMixSamples - 1], 6000);
}

} // namespace
} // namespace parvolan
