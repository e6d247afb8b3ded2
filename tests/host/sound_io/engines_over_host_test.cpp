// Two sound engines, each over a host audio end of its own, in the test's private sound server:
// what a program plays into one computer's microphone comes out of the other's speaker, as a
// recording of that speaker shows, and stops when the share is turned off.

#include "app/services/sound_io/native_audio_io.h"
#include "tests/app/services/sound_media/sound_plane_fakes.h"
#include "tests/host/audio/sound_fixture.h"

using namespace parvolan;
using namespace parvolan::test;

namespace {

class EnginesOverTheHostTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        if (IsSkipped())
            return;
        laptopAudio = std::make_unique<VelkAudio>(laptopMessenger.hostEnd(), VelkAudio::Options());
        deskIO = std::make_unique<NativeAudioIO>(&messenger.libraryEnd());
        laptopIO = std::make_unique<NativeAudioIO>(&laptopMessenger.libraryEnd());
        desk = std::make_unique<SoundComputer>(*deskIO, QStringLiteral("aaa"), QStringLiteral("Desk"));
        laptop = std::make_unique<SoundComputer>(*laptopIO, QStringLiteral("bbb"), QStringLiteral("Laptop"));
        desk->peers.peers = {{"bbb", "Laptop", "computer", {}}};
        laptop->peers.peers = {{"aaa", "Desk", "computer", {}}};
        desk->canDial(*laptop, QStringLiteral("aaa"));
        laptop->canDial(*desk, QStringLiteral("bbb"));
        laptop->engine->setAsker([](AudioAsk) -> Task<AudioAnswer> { co_return AudioAnswer::once; });
        await(desk->engine->load());
        await(laptop->engine->load());
    }
    void TearDown() override {
        desk.reset();
        laptop.reset();
        deskIO.reset();
        laptopIO.reset();
        laptopAudio.reset();
        SoundTest::TearDown();
    }
    // The level of `hz` in what the test speaker plays for `ms`.
    double speakerLevelAt(double hz, int ms) {
        const QString path = record(QStringLiteral("test-speaker"), true, 2);
        hold(ms);
        return levelAt(finish(path, 2), hz);
    }

    toolkit::Messenger laptopMessenger;
    std::unique_ptr<VelkAudio> laptopAudio;
    std::unique_ptr<NativeAudioIO> deskIO;
    std::unique_ptr<NativeAudioIO> laptopIO;
    std::unique_ptr<SoundComputer> desk;
    std::unique_ptr<SoundComputer> laptop;
};

TEST_F(EnginesOverTheHostTest, TheLaptopsMicrophoneIsHeardOnTheDesksSpeakerUntilTheShareEnds) {
    // A program plays a tone into the laptop's microphone all along.
    play(700, 12.0, 0.5, QStringLiteral("test-microphone-feed"));
    EXPECT_LT(speakerLevelAt(700, 1000), 0.01) << "nothing reaches the speaker before the share";

    await(desk->engine->share(QStringLiteral("bbb"), SoundShare::itsMic, true));
    ASSERT_EQ(desk->engine->shareState(QStringLiteral("bbb"), SoundShare::itsMic).state, AudioState::on);
    hold(500);
    EXPECT_GT(speakerLevelAt(700, 1500), 0.1);

    await(desk->engine->share(QStringLiteral("bbb"), SoundShare::itsMic, false));
    hold(500);
    EXPECT_LT(speakerLevelAt(700, 1000), 0.01);
    EXPECT_EQ(desk->engine->shareState(QStringLiteral("bbb"), SoundShare::itsMic), SoundShareState::off());
}

} // namespace
