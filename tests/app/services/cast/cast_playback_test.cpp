/*
 * Exercises one running cast: how the local player is kept in step with the receiver, and what
 * happens on both sides when the cast ends. A rig wires a real playback, service, media server and
 * resume store to a fake session and a fake player. The tests report a receiver status, move the
 * clock or call tick by hand, then read what reached the fakes. The mode decides the local
 * player's part: left alone when picture and sound both play there, following the receiver when
 * they are split.
 */
#include "app/core/store/settings_store.h"
#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/cast_playback.h"
#include "app/services/cast/cast_service.h"
#include "app/services/media/video_resume.h"

#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::FakeCastSession;
using test::FakeLocalPlayer;
using test::runUntil;

// A running cast over a fake session, begun by hand and ticked by the test.
struct PlaybackRig {
    // The order of these members matters. Each one is built from those above it, and destruction
    // runs the other way, so the playback goes before the player, service and server it points to.
    // The callbacks capture this, so a rig must stay where it was built.
    QTemporaryDir dir;
    qint64 now = 1'700'000'000'000;
    SettingsStore settings{dir.filePath("settings.json")};
    VideoResume resume{settings, {.now = [this] { return now; }}};
    CastMediaServer server;
    // With an hour between ticks the timers stay quiet during a test, and each tick comes from the
    // test itself.
    CastService service{server, &resume, {.tickEvery = Millis(3'600'000)}};
    FakeLocalPlayer player;
    FakeCastSession* session = nullptr;
    std::shared_ptr<CastPlayback> playback;
    const QString key = QStringLiteral("f:/v/film.mp4|9");

    explicit PlaybackRig(CastMode mode, bool withPlayer = true) {
        auto made = std::make_unique<FakeCastSession>([this] { return now; });
        // Ownership moves into the playback below; this pointer only observes, and is valid as
        // long as the playback keeps its session.
        session = made.get();
        CastTarget target;
        target.id = "d1";
        target.name = "TV";
        playback = std::make_shared<CastPlayback>(CastPlayback::Parts{
            .service = &service, .mediaServer = &server, .resume = &resume,
            .local = withPlayer ? &player : nullptr, .autoplay = true, .mediaAddress = QUrl(), .mode = mode,
            .path = "/v/film.mp4", .resumeKey = key, .session = std::move(made), .target = target,
            .tickEvery = Millis(3'600'000)});
        playback->begin();
    }

    // The receiver reports playing at `at` of ten minutes.
    void playingThere(Millis at, bool buffering = false) {
        CastStatus status;
        status.position = at;
        status.length = Millis(600'000);
        status.playing = true;
        status.buffering = buffering;
        session->report(status);
    }
};

TEST(CastPlaybackTest, RefreshesEveryThirdTickWithPictureAndSoundThere) {
    PlaybackRig whole(CastMode::both);
    PlaybackRig split(CastMode::soundThere);
    EXPECT_EQ(split.player.volume, 0.0) << "the sound plays there";
    whole.player.at = Millis(5'000);
    for (int i = 0; i < 6; ++i) {
        whole.playback->tick();
        split.playback->tick();
    }
    // Six ticks make two refreshes when everything plays there, but six in a split mode, where the
    // local half needs a fresh position each time.
    EXPECT_EQ(whole.session->refreshes, 2);
    EXPECT_EQ(split.session->refreshes, 6);
    EXPECT_EQ(whole.player.seeksMade, 0) << "the local player is left alone";
}

TEST(CastPlaybackTest, TheLocalPlayerFollowsTheReceiverInSplitModes) {
    struct Case {
        const char* name;
        Millis local;
        bool localPlaying;
        bool buffering;
        double speed;
        bool seeked;
        bool playsAfter;
    };
    // The receiver stands at 100,000 ms throughout. A gap of 100 ms is left alone, 500 ms is
    // closed by playing 6% faster or slower, and 1,200 ms by a seek. At 1.06 the player gains 60
    // ms a second, so half a second takes a little over eight seconds. A player that stopped is
    // put back in place and started; a buffering receiver makes it wait.
    const Case cases[] = {
        {"half a second behind", Millis(99'500), true, false, 1.06, false, true},
        {"half a second ahead", Millis(100'500), true, false, 0.94, false, true},
        {"close enough", Millis(100'100), true, false, 1.0, false, true},
        {"1.2 seconds behind", Millis(98'800), true, false, 1.0, true, true},
        {"stopped here", Millis(100'000), false, false, 1.0, true, true},
        {"the receiver buffers", Millis(100'000), true, true, 1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRig rig(CastMode::pictureThere);
        rig.player.at = c.local;
        rig.player.isPlaying = c.localPlaying;
        rig.playingThere(Millis(100'000), c.buffering);
        rig.playback->tick();
        EXPECT_DOUBLE_EQ(rig.player.speed, c.speed);
        EXPECT_EQ(rig.player.seeksMade > 0, c.seeked);
        if (c.seeked) {
            EXPECT_EQ(rig.player.at, Millis(100'000));
        }
        EXPECT_EQ(rig.player.isPlaying, c.playsAfter);
    }
    // Once within reach again, the speed goes back to 1.
    PlaybackRig rig(CastMode::pictureThere);
    rig.player.isPlaying = true;
    rig.player.at = Millis(99'500);
    rig.playingThere(Millis(100'000));
    rig.playback->tick();
    EXPECT_DOUBLE_EQ(rig.player.speed, 1.06);
    // The gap is now 100 ms, inside the tolerance; without the reset the player would run on past
    // the receiver.
    rig.player.at = Millis(99'900);
    rig.playback->tick();
    EXPECT_DOUBLE_EQ(rig.player.speed, 1.0);
}

TEST(CastPlaybackTest, SeeksStayWithinTheMedium) {
    PlaybackRig rig(CastMode::soundThere);
    // The upper bound comes from the reported length, so a status has to arrive before the seeks.
    rig.playingThere(Millis(10'000));
    test::await(rig.playback->seek(Millis(-5'000)));
    test::await(rig.playback->seek(Millis(900'000)));
    EXPECT_EQ(rig.session->seeks, (std::vector<Millis>{Millis(0), Millis(600'000)}));
    EXPECT_EQ(rig.player.at, Millis(600'000)) << "the local half moves with it";
}

TEST(CastPlaybackTest, AVideoWatchedToTheEndThereEndsHerePausedAtTheEnd) {
    PlaybackRig rig(CastMode::both);
    // A place 100 seconds in is stored first, so that the check below proves it was removed and
    // not merely never written.
    rig.resume.note(rig.key, std::chrono::seconds(100), std::chrono::seconds(600));
    rig.playback->attach(&rig.player);
    CastStatus status;
    status.position = Millis(600'000);
    status.length = Millis(600'000);
    status.ended = true;
    status.buffering = false;
    rig.session->report(status);
    rig.session->endThere();
    // The end is handled asynchronously, so the test waits for it before it looks at the player.
    ASSERT_TRUE(runUntil([&] { return rig.playback->isOver(); }));
    EXPECT_FALSE(rig.resume.keptAt(rig.key)) << "a video seen to its end starts afresh";
    EXPECT_FALSE(rig.player.isPlaying);
    EXPECT_EQ(rig.player.at, Millis(600'000));
    EXPECT_FALSE(rig.service.notice());
    EXPECT_EQ(rig.session->stops, 0) << "nothing is stopped there";
}

TEST(CastPlaybackTest, AReceiverStoppedThereHandsThePlaceBackHere) {
    PlaybackRig rig(CastMode::both);
    rig.playback->attach(&rig.player);
    rig.playingThere(Millis(200'000));
    // No report follows the one at 200,000 ms. The place handed back is carried forward by the
    // clock: 200,000 + 3,000 = 203,000 ms, stored as 203 seconds.
    rig.now += 3'000;
    rig.session->endThere();
    ASSERT_TRUE(runUntil([&] { return rig.playback->isOver(); }));
    EXPECT_EQ(rig.player.at, Millis(203'000)) << "where the receiver was when it stopped";
    EXPECT_TRUE(rig.player.isPlaying) << "the user had not paused";
    EXPECT_EQ(rig.service.notice(), "TV stopped playing");
    ASSERT_TRUE(rig.resume.keptAt(rig.key));
    EXPECT_EQ(*rig.resume.keptAt(rig.key), std::chrono::seconds(203));
}

TEST(CastPlaybackTest, StoppingHereOrNotDecidesWhatThisPlayerDoes) {
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "here" : "not here");
        PlaybackRig rig(CastMode::both);
        rig.playback->attach(&rig.player);
        rig.playingThere(Millis(50'000));
        test::await(rig.playback->stop(here));
        EXPECT_TRUE(rig.playback->isOver());
        // The receiver is stopped in both cases. The argument decides only whether the local
        // player seeks to the place and plays on, or is left untouched; either way the playback
        // lets go of it.
        EXPECT_EQ(rig.session->stops, 1);
        EXPECT_EQ(rig.player.isPlaying, here);
        EXPECT_EQ(rig.player.seeksMade > 0, here);
        EXPECT_EQ(rig.playback->local(), nullptr);
    }
}

} // namespace
} // namespace parvolan
