/*
 * Checks the floating video in two parts: who owns the player as it moves between viewers, and the
 * geometry of its window. A player enters through `show` and leaves through `take`, or is paused
 * and deleted when it is closed, replaced or not fetched in time after `handBack`. Deletion is
 * deferred, so the tests deliver those events themselves before they look whether a player is
 * gone. The layout tests call pure functions with plain numbers and need neither player nor clock.
 */
#include "app/presentation/video/velk_video_pip.h"
#include "app/presentation/video/video_pip_layout.h"

#include "tests/app/presentation/video/fake_video_controller.h"
#include "tests/app/presentation/video/manual_clock.h"
#include "tests/support/test_env.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::FakeVideoController;

class VelkVideoPipTest : public ::testing::Test {
protected:
    // A playing video at 2:00, as a closing viewer hands it over.
    QPointer<FakeVideoController> floating(const QString& path) {
        // Made without a parent, since `show` hands it to the floating video. The caller gets a
        // QPointer, which turns null when the player is deleted.
        auto* controller = new FakeVideoController(600'000, path);
        controller->moveTo(120'000);
        controller->play();
        pip.show(controller, path, QRectF(0, 0, 800, 450), QStringLiteral("surface-1"));
        return controller;
    }

    test::ManualClock clock;
    // Comes after the clock, so its timers are destroyed while the clock they unregister from
    // still exists.
    VelkVideoPip pip{VelkVideoPip::Hooks{.timers = [this] { return clock.timer(); }, .takeSpeaker = {}}};
};

TEST_F(VelkVideoPipTest, TheSameFileTakesTheSamePlayerBackStillPlayingWhereItWas) {
    QPointer<FakeVideoController> shown = floating(QStringLiteral("/v/a.mp4"));
    EXPECT_EQ(pip.controller(), shown);
    EXPECT_EQ(pip.surfaceKey(), QStringLiteral("surface-1"));

    // `take` passes ownership on, so the test has to delete the player. The missing parent,
    // checked below, means nothing else will delete it too.
    std::unique_ptr<VideoController> taken(pip.take(QStringLiteral("/v/a.mp4")));
    EXPECT_EQ(taken.get(), shown.data());
    EXPECT_EQ(taken->position(), 120'000);
    EXPECT_TRUE(taken->playing());
    EXPECT_EQ(pip.controller(), nullptr);
    EXPECT_EQ(taken->parent(), nullptr);
}

TEST_F(VelkVideoPipTest, OpeningAnotherVideoClosesTheFloatingOne) {
    QPointer<FakeVideoController> shown = floating(QStringLiteral("/v/a.mp4"));
    // Asking for another file returns nothing and also ends the floating one, so two videos do not
    // play at once.
    EXPECT_EQ(pip.take(QStringLiteral("/v/b.mp4")), nullptr);
    EXPECT_EQ(pip.controller(), nullptr);
    ASSERT_TRUE(shown);
    // It falls silent at once, though the object lives until the deferred deletion is delivered.
    EXPECT_FALSE(shown->playing());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown);

    // A second hand-over drops the first player.
    QPointer<FakeVideoController> first = floating(QStringLiteral("/v/a.mp4"));
    floating(QStringLiteral("/v/b.mp4"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
}

TEST_F(VelkVideoPipTest, AHandBackWaitsForItsViewerAndIsDroppedWhenNoneComes) {
    QPointer<FakeVideoController> shown = floating(QStringLiteral("/v/a.mp4"));
    // The wrong file gets an empty key and changes nothing: the right one can still be handed back
    // on the next line.
    EXPECT_TRUE(pip.handBack(QStringLiteral("/v/b.mp4")).isEmpty());
    EXPECT_EQ(pip.handBack(QStringLiteral("/v/a.mp4")), QStringLiteral("surface-1"));
    EXPECT_EQ(pip.controller(), nullptr);
    // Asked again while it waits: the same key.
    EXPECT_EQ(pip.handBack(QStringLiteral("/v/a.mp4")), QStringLiteral("surface-1"));
    // One millisecond before the wait runs out, the player is still there and has played on
    // throughout.
    clock.advance(VelkVideoPip::kHandBackMs - 1);
    std::unique_ptr<VideoController> taken(pip.take(QStringLiteral("/v/a.mp4")));
    EXPECT_EQ(taken.get(), shown.data());
    EXPECT_TRUE(taken->playing());

    QPointer<FakeVideoController> second = floating(QStringLiteral("/v/c.mp4"));
    pip.handBack(QStringLiteral("/v/c.mp4"));
    // Nobody came in time, so the player is paused, deleted later, and no longer to be had by its
    // path.
    clock.advance(VelkVideoPip::kHandBackMs);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->playing());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
    EXPECT_EQ(pip.take(QStringLiteral("/v/c.mp4")), nullptr);
}

TEST_F(VelkVideoPipTest, ClosingAndPausingActOnTheFloatingPlayer) {
    QSignalSpy told(&pip, &VelkVideoPip::changed);
    QPointer<FakeVideoController> shown = floating(QStringLiteral("/v/a.mp4"));
    pip.pause();
    EXPECT_FALSE(shown->playing());
    shown->play();
    pip.close();
    EXPECT_FALSE(shown->playing());
    EXPECT_EQ(pip.controller(), nullptr);
    // One for showing and one for closing. The pause and the play in between are not told, nor is
    // closing when nothing floats.
    EXPECT_EQ(told.size(), 2);
    pip.close();
    EXPECT_EQ(told.size(), 2);
}

TEST(VideoPipLayout, WindowSizesFollowTheVideosShape) {
    struct Case {
        QSizeF window, video, expected;
    };
    // The shape is kept between 0.6 and 1.9, then fitted into at most 240 by 250. A 9 × 16 video
    // has 0.5625, so it counts as 0.6 and becomes 250 × 0.6 = 150 wide; 100 × 10 is cut to 1.9 and
    // gets a height of about 126.
    const Case cases[] = {
        {{1200, 800}, {9, 16}, {150, 250}},  // portrait counts as 0.6
        {{1200, 800}, {16, 9}, {240, 135}},
        {{1200, 800}, {0, 0}, {240, 135}},   // unknown: 16 × 9
        {{300, 800}, {4, 3}, {138, 103.5}},  // 46 % of a narrow window
        {{1200, 800}, {100, 10}, {240, 240 / 1.9}},
    };
    for (const Case& c : cases) {
        const QSizeF size = VideoPipLayout::windowSize(c.window, c.video);
        EXPECT_NEAR(size.width(), c.expected.width(), 1e-9) << c.video.width() << "x" << c.video.height();
        EXPECT_NEAR(size.height(), c.expected.height(), 1e-9) << c.video.width() << "x" << c.video.height();
    }
}

TEST(VideoPipLayout, TheWindowRestsAboveTheMiniPlayerOrTheBottomChrome) {
    const QSizeF window(1200, 800), pip(240, 135);
    // At the top left: 14 from the side, and 72 below the inset of 30.
    EXPECT_EQ(VideoPipLayout::restingRect(window, pip, true, true, 30, 0).topLeft(), QPointF(14, 102));
    // The mini player's top at 700: the window's bottom 10 above it.
    const double overMini = VideoPipLayout::bottomGap(800, 700, 60, 0);
    // The gap is 800 − 700 + 10 = 110, which puts the bottom at 690.
    EXPECT_EQ(VideoPipLayout::restingRect(window, pip, false, false, 30, overMini).bottomRight(),
              QPointF(1200 - 14, 690));
    // Without it: 12 above the chrome, at least 14 above the safe inset.
    EXPECT_EQ(VideoPipLayout::bottomGap(800, -1, 60, 0), 72);
    // Without chrome the inset decides: 20 + 14 = 34 is more than 0 + 12.
    EXPECT_EQ(VideoPipLayout::bottomGap(800, -1, 0, 20), 34);
}

TEST(VideoPipLayout, AReleasedGestureGrowsClosesOrDocks) {
    const QSizeF window(1200, 800), pip(240, 135);
    // Fixes a window resting at the bottom with a gap of 20, so the cases differ only in the
    // gesture and the side it rests on.
    auto release = [&](double scale, double scaleSpeed, QPointF offset, QPointF velocity, bool left) {
        return VideoPipLayout::release(scale, scaleSpeed, offset, velocity, window, pip, left, false, 0, 20);
    };
    EXPECT_EQ(release(1.4, 0, {}, {}, false).value("action"), "grow");
    // A scale of 1.1 is too little by itself, but a fast spread at the release makes up for it. At
    // 1.2 with a speed of 0.5, below, neither is enough.
    EXPECT_EQ(release(1.1, 2, {}, {}, false).value("action"), "grow");
    QVariantMap slow = release(1.2, 0.5, {}, {}, false);
    EXPECT_EQ(slow.value("action"), "stay");
    EXPECT_TRUE(slow.value("springBack").toBool());

    // Flung fast towards the edge it rests at: closed; from the other side: docked there.
    EXPECT_EQ(release(1, 0, {40, 0}, {2000, 0}, false).value("action"), "close");
    // It rests on the left and flies right, so it crosses over to the right side and stays open.
    QVariantMap across = release(1, 0, {400, 0}, {2000, 0}, true);
    EXPECT_EQ(across.value("action"), "dock");
    EXPECT_FALSE(across.value("dockLeft").toBool());
    // Too steep to be a sideways fling.
    EXPECT_EQ(release(1, 0, {40, 0}, {2000, 1900}, false).value("action"), "dock");

    // Dropped with the centre just left of the middle: the left corner on that half.
    const QRectF resting = VideoPipLayout::restingRect(window, pip, false, false, 0, 20);
    // Brings the centre to x = 599, one left of the middle. From the right corner, where the
    // centre rests at 1066, that is a move of −467.
    const QPointF toMiddle(window.width() / 2 - 1 - resting.center().x(), 0);
    QVariantMap docked = release(1, 0, toMiddle, {}, false);
    EXPECT_TRUE(docked.value("dockLeft").toBool());
    EXPECT_FALSE(docked.value("dockTop").toBool());
    // It settles from where it was let go, so it does not jump.
    const QRectF leftRest = VideoPipLayout::restingRect(window, pip, true, false, 0, 20);
    // The left corner has its centre at 134, so settling begins 465 to the right of it, just where
    // the window was dropped.
    EXPECT_EQ(leftRest.center() + docked.value("settleFrom").toPointF(), resting.center() + toMiddle);
}

} // namespace
} // namespace parvolan
