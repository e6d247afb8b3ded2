/*
 * Drives the video model through a scripted player and a hand-moved clock, then checks what it
 * displays and what it asks of the player. The clock feeds both the model's timers and its `now`,
 * so tap spacing and timeouts share one time and each limit can be met to the millisecond. Seeks
 * are only recorded: the player's position stays put until `finishSeek` or `moveTo`, which lets a
 * test look at the model while a seek is still under way. Play, speed and volume take effect at
 * once and are read back from the player.
 */
#include "app/presentation/video/cinema_video_model.h"

#include "tests/app/presentation/video/fake_video_controller.h"
#include "tests/app/presentation/video/manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::FakeVideoController;
using test::ManualClock;

// A player 800 wide over a ten-minute video, at 1:00, with the clock and timers in the test's hand.
class CinemaVideoModelTest : public ::testing::Test {
protected:
    CinemaVideoModelTest() {
        // Set before the model is attached. Skips count from here: one step back asks for 50'000,
        // one forward for 70'000.
        controller.moveTo(60'000);
        model = std::make_unique<CinemaVideoModel>(CinemaVideoModel::Hooks{
            .timers = [this] { return clock.timer(); },
            .now = [this] { return clock.now(); },
            .accessibleNavigation = [this] { return accessible; },
            .holdThumbnails =
                [this]() -> std::function<void()> {
                    // Counts the holds that are still out: the model gets back a function that
                    // ends its hold, so 0 means each one taken was given up.
                    ++thumbnailHolds;
                    return [this] { --thumbnailHolds; };
                },
        });
        model->setController(&controller);
    }

    ManualClock clock;
    FakeVideoController controller;
    bool accessible = false;
    int thumbnailHolds = 0;
    // Declared after the clock, the player and the counters its hooks reach, so it is destroyed
    // before them. Its timers take themselves off the clock's list as they go, which needs the
    // clock to be alive.
    std::unique_ptr<CinemaVideoModel> model;
    static constexpr double kWidth = 800;
};

TEST_F(CinemaVideoModelTest, ATapInTheMiddleTogglesAtOnceAndOneAtTheSideWaitsForASecondTap) {
    model->tapUp(400, 200, kWidth);
    EXPECT_FALSE(model->controlsVisible());
    model->tapUp(400, 200, kWidth); // close in time and place, but the middle never skips
    EXPECT_TRUE(model->controlsVisible());
    EXPECT_TRUE(controller.seeks.isEmpty());

    // Long enough to part this tap from the earlier ones, yet 1000 + 300 ms stays below the three
    // seconds after which the controls hide by themselves. The change below can then only come
    // from the tap.
    clock.advance(1000);
    model->tapUp(160, 200, kWidth);
    EXPECT_TRUE(model->controlsVisible());
    clock.advance(299);
    EXPECT_TRUE(model->controlsVisible());
    clock.advance(1);
    EXPECT_FALSE(model->controlsVisible());
}

TEST_F(CinemaVideoModelTest, ADoubleTapAtTheSideSkipsWithoutTogglingTheControls) {
    model->tapUp(160, 200, kWidth);
    clock.advance(200);
    // 200 ms later and about 45 away, which still counts as a double tap.
    model->tapUp(180, 240, kWidth);
    EXPECT_EQ(controller.seeks, QList<qint64>{50'000});
    // Well past the 300 ms a single tap waits, so a toggle left over from the first tap would have
    // shown by now.
    clock.advance(1000);
    EXPECT_TRUE(model->controlsVisible());

    // Too far apart for a double tap: the two taps each wait and toggle.
    clock.advance(5000);
    model->tapUp(100, 100, kWidth);
    clock.advance(100);
    // The time would fit, only 100 ms, so it is the distance of 100 that keeps this from being a
    // second skip.
    model->tapUp(100, 200, kWidth);
    EXPECT_EQ(controller.seeks.size(), 1);
}

TEST_F(CinemaVideoModelTest, QuickSkipsAddUpInOneRunBeforeThePlayerCatchesUp) {
    // A double tap starts the run; while its flash shows, every single tap on that side adds to it.
    model->tapUp(700, 200, kWidth);
    clock.advance(100);
    // The first round completes the double tap. The later ones come 400 ms apart, too late for a
    // double tap, and count only because the run is still on.
    for (int seconds : {10, 20, 30, 40}) {
        model->tapUp(700, 200, kWidth);
        EXPECT_EQ(model->skip().value("seconds").toInt(), seconds);
        clock.advance(400);
    }
    EXPECT_EQ(model->skip().value("count").toInt(), 4);
    // The player still stands at 60'000, so each step has to build on the target before it.
    // Counted from the position, all four would ask for 70'000.
    EXPECT_EQ(controller.seeks, (QList<qint64>{70'000, 80'000, 90'000, 100'000}));

    clock.advance(CinemaVideoModel::kSkipClearMs);
    EXPECT_TRUE(model->skip().isEmpty());
    // Moves the player to the last target, 100'000, and ends the pending seek. The skip back below
    // therefore lands on 90'000.
    controller.finishSeek();
    EXPECT_FALSE(model->pendingSeek().has_value());

    // The other way starts a new run, from where the player is now.
    model->skipBy(-1, QPointF(160, 200));
    EXPECT_EQ(model->skip().value("seconds").toInt(), 10);
    EXPECT_EQ(model->skip().value("direction").toInt(), -1);
    EXPECT_EQ(controller.seeks.last(), 90'000);
}

TEST_F(CinemaVideoModelTest, SkipsStopAtTheStartAndTheEnd) {
    controller.moveTo(4'000);
    model->skipBy(-1, {});
    EXPECT_EQ(controller.seeks.last(), 0);
    // Ends the seek to 0, so the next skip counts from the new position and not from a target
    // still pending.
    controller.finishSeek();

    controller.moveTo(595'000);
    // 595'000 + 10'000 would be 605'000, past the length, so the end itself is asked for.
    model->skipBy(1, {});
    EXPECT_EQ(controller.seeks.last(), 600'000);
}

TEST_F(CinemaVideoModelTest, HoldingPlaysFastAndGivesBackTheSpeedAndThePause) {
    controller.setSpeed(1.25);
    // The right half plays at double speed, the left half, further down, at half speed. The player
    // was paused, so the hold has to start it and remember to pause it again.
    model->holdStart(600, kWidth);
    EXPECT_TRUE(controller.playing());
    EXPECT_EQ(controller.speed(), 2.0);
    // The chosen speed, not the passing one of the hold, is what the model reports.
    EXPECT_EQ(model->currentSpeed(), 1.25);
    // The controls stay while the hold lasts.
    clock.advance(10'000);
    EXPECT_TRUE(model->controlsVisible());

    model->holdEnd();
    EXPECT_FALSE(controller.playing());
    EXPECT_EQ(controller.speed(), 1.25);

    controller.play();
    model->holdStart(100, kWidth);
    EXPECT_EQ(controller.speed(), 0.5);
    // Leaving during a hold gives the speed back and keeps playing.
    model.reset();
    EXPECT_EQ(controller.speed(), 1.25);
    EXPECT_TRUE(controller.playing());
}

TEST_F(CinemaVideoModelTest, ControlsHideThreeSecondsAfterTheLastFingerLifts) {
    clock.advance(2000);
    // Comes at 2000 ms, before the first hiding is due. While the finger is down the countdown
    // must not run out.
    model->pointerDown();
    clock.advance(10'000);
    EXPECT_TRUE(model->controlsVisible());
    model->pointerUp();
    model->pointerUp(); // never below zero
    clock.advance(2999);
    EXPECT_TRUE(model->controlsVisible());
    model->openSpeeds();
    // The open speed list does not keep the controls up for good, and it closes together with
    // them.
    clock.advance(3000);
    EXPECT_FALSE(model->controlsVisible());
    EXPECT_FALSE(model->speedsOpen());

    // A pause brings them back.
    controller.play();
    controller.pause();
    EXPECT_TRUE(model->controlsVisible());

    // The hook reads this flag at each call, so a change reaches a model that is already built.
    accessible = true;
    clock.advance(60'000);
    EXPECT_TRUE(model->controlsVisible());
}

TEST_F(CinemaVideoModelTest, SettingsAskThePlayerAndShowTheControls) {
    controller.setVolume(0.4);
    model->toggleMute();
    EXPECT_EQ(controller.volume(), 0.0);
    // Sound comes back at full volume, not at the 0.4 it had before.
    model->toggleMute();
    EXPECT_EQ(controller.volume(), 1.0);

    model->toggleLoop();
    EXPECT_TRUE(controller.looping());

    model->openSpeeds();
    model->setSpeed(0.75);
    EXPECT_EQ(controller.speed(), 0.75);
    EXPECT_FALSE(model->speedsOpen());

    // Play at the end starts over.
    controller.moveTo(600'000);
    model->toggle();
    EXPECT_EQ(controller.seeks.last(), 0);
    EXPECT_TRUE(controller.playing());
    // The seek to 0 has not finished and the position is still at the end, but a playing video is
    // paused, not started over again.
    model->toggle();
    EXPECT_FALSE(controller.playing());
}

TEST_F(CinemaVideoModelTest, SpeedLabelsAndTheSubtitle) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1×"}, {2.0, "2×"}, {0.5, "0.5×"}, {0.75, "0.75×"}, {1.25, "1.25×"}, {1.5, "1.5×"}};
    for (const auto& [speed, text] : cases)
        EXPECT_EQ(CinemaVideoModel::speedLabel(speed), QString::fromUtf8(text)) << speed;
    EXPECT_EQ(model->subtitle(), QString::fromUtf8("1920×1080  ·  10:00"));
    // An empty size is an invalid one, so the subtitle leaves out the picture and its separator.
    controller.setPicture({});
    EXPECT_EQ(model->subtitle(), QStringLiteral("10:00"));
}

TEST_F(CinemaVideoModelTest, PinchZoomsUpToFourTimesAndSmallZoomsGoBack) {
    QSignalSpy zoomedTold(model.get(), &CinemaVideoModel::zoomedChanged);
    // One finger on a picture that is not zoomed is left to the pager.
    EXPECT_FALSE(model->pinchMayWin(1));
    model->scaleStart({400, 300});
    // A single finger cannot zoom, even when the gesture reports a scale of 1.5.
    model->scaleUpdate(1.5, {450, 300}, 1, 800, 600);
    EXPECT_EQ(model->zoomScale(), 1.0);

    model->scaleUpdate(6, {400, 300}, 2, 800, 600);
    EXPECT_EQ(model->zoomScale(), 4.0);
    // The point under the fingers stays under them.
    EXPECT_EQ(model->zoomOffset(), QPointF(-1200, -900));
    model->scaleEnd();
    EXPECT_TRUE(model->pinchMayWin(1));
    EXPECT_EQ(zoomedTold.size(), 1);

    // Panning never uncovers the box.
    model->scaleStart({400, 300});
    // A drag of 2000 to the right would take the offset from −1200 to 800 and bare the left side,
    // so it stops at 0.
    model->scaleUpdate(1, {2400, 300}, 1, 800, 600);
    EXPECT_EQ(model->zoomOffset().x(), 0);

    QSignalSpy back(model.get(), &CinemaVideoModel::zoomBackStarted);
    model->scaleStart({400, 300});
    // The scale is relative to the start of the gesture: 4 × 1.05 / 4 leaves a zoom of 1.05, small
    // enough to go back to 1 on release.
    model->scaleUpdate(1.05 / 4, {400, 300}, 2, 800, 600);
    model->scaleEnd();
    ASSERT_EQ(back.size(), 1);
    // The model only announces the way back. Whoever animates it passes the progress, 0 to 1, and
    // the zoom ends exactly at identity.
    model->zoomBackStep(0.5);
    EXPECT_GT(model->zoomScale(), 1.0);
    model->zoomBackStep(1.0);
    EXPECT_TRUE(model->zoom().isIdentity());
    EXPECT_EQ(zoomedTold.size(), 2);
    EXPECT_FALSE(zoomedTold.last().first().toBool());
}

TEST_F(CinemaVideoModelTest, ThePlayerIsStartedOnceItPassesSixtyMillisecondsAndHoldsThumbnailsWhilePlaying) {
    // The fixture's player already stands at 60'000, far beyond the mark, so this needs a player
    // at 0 and a model that has seen no other.
    FakeVideoController fresh;
    model.reset();
    model = std::make_unique<CinemaVideoModel>(CinemaVideoModel::Hooks{
        .timers = [this] { return clock.timer(); },
        .now = [this] { return clock.now(); },
        .accessibleNavigation = {},
        .holdThumbnails =
            [this]() -> std::function<void()> {
                ++thumbnailHolds;
                return [this] { --thumbnailHolds; };
            },
    });
    model->setController(&fresh);
    EXPECT_FALSE(model->started());
    fresh.play();
    EXPECT_EQ(thumbnailHolds, 1);
    fresh.moveTo(60);
    EXPECT_FALSE(model->started());
    fresh.moveTo(61);
    EXPECT_TRUE(model->started());
    // Once started, the model stays so, even when the player returns to 0. The moves while playing
    // take no second hold either.
    fresh.moveTo(0);
    EXPECT_TRUE(model->started());
    EXPECT_EQ(thumbnailHolds, 1);
    fresh.pause();
    EXPECT_EQ(thumbnailHolds, 0);
    fresh.play();
    // Going away in the middle of playing must give up the hold, as no pause will come to do it.
    model.reset();
    EXPECT_EQ(thumbnailHolds, 0);
    // The player is never paused or dropped by the chrome.
    EXPECT_TRUE(fresh.playing());
}

TEST(CinemaScale, ShowsTheWholePictureInEitherShape) {
    CinemaVideoModel model(CinemaVideoModel::Hooks{.timers = [] { return std::make_unique<QtKitTimer>(); },
                                                   .now = [] { return qint64(0); },
                                                   .accessibleNavigation = {},
                                                   .holdThumbnails = {}});
    FakeVideoController portrait;
    portrait.setPicture({1080, 1920});
    model.setController(&portrait);
    // The smaller of the two ratios wins: 1440 / 1080 is about 1.33 and 900 / 1920 about 0.47. For
    // the landscape picture it is the width, 0.75 against 0.83.
    EXPECT_DOUBLE_EQ(model.pictureScale(1440, 900), 900.0 / 1920);
    FakeVideoController landscape;
    model.setController(&landscape);
    EXPECT_DOUBLE_EQ(model.pictureScale(1440, 900), 1440.0 / 1920);
}

} // namespace
} // namespace parvolan
