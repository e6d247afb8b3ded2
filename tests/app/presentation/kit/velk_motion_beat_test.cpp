// The beat the moving views share: it runs while any view rides it, and each view steps at every
// so many beats with the seconds since its step before.

#include "app/presentation/kit/velk_motion_beat.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

TEST(MotionBeat, BeatsWhileAnyViewRidesAndLeavesOnceForEachJoin) {
    VelkMotionBeat beat;
    QSignalSpy beats(&beat, &VelkMotionBeat::beat);
    beat.join();
    beat.join();
    ASSERT_TRUE(beats.wait(1000));
    const double seconds = beats.takeFirst().at(0).toDouble();
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 1.0);

    beat.leave();
    EXPECT_TRUE(beat.running()) << "one of two views leaving keeps the other moving";
    beat.leave();
    EXPECT_FALSE(beat.running());
    beats.clear();
    EXPECT_FALSE(beats.wait(3 * VelkMotionBeat::kIntervalMs));

    // A leave too many is no debt that the next view's join would pay off.
    beat.leave();
    beat.join();
    EXPECT_TRUE(beat.running());
}

TEST(MotionBeat, LoopsStepTogetherOnTheBeatAndLeaveItWhenTheyStopOrGo) {
    VelkMotionBeat beat;
    VelkBeatLoop everyBeat;
    auto everyOther = std::make_unique<VelkBeatLoop>();
    VelkBeatLoop everyOtherLater;
    for (VelkBeatLoop* loop : {&everyBeat, everyOther.get(), &everyOtherLater})
        loop->setBeat(&beat);
    everyOther->setEvery(2);
    everyOtherLater.setEvery(2);
    QSignalSpy fast(&everyBeat, &VelkBeatLoop::stepped);
    QSignalSpy slow(everyOther.get(), &VelkBeatLoop::stepped);
    QSignalSpy later(&everyOtherLater, &VelkBeatLoop::stepped);
    everyBeat.setRunning(true);
    everyOther->setRunning(true);
    EXPECT_TRUE(beat.running());

    beat.strike(0.04);
    // Started a beat later, it still steps on the same beats as the other: each beat a loop steps
    // on alone would be a frame of its own.
    everyOtherLater.setRunning(true);
    for (double seconds : {0.05, 0.03, 0.04})
        beat.strike(seconds);
    ASSERT_EQ(fast.size(), 4);
    EXPECT_DOUBLE_EQ(fast.at(1).at(0).toDouble(), 0.05);
    ASSERT_EQ(slow.size(), 2);
    EXPECT_DOUBLE_EQ(slow.at(0).at(0).toDouble(), 0.09) << "with the seconds of its two beats";
    EXPECT_DOUBLE_EQ(slow.at(1).at(0).toDouble(), 0.07);
    ASSERT_EQ(later.size(), 2);
    EXPECT_DOUBLE_EQ(later.at(0).at(0).toDouble(), 0.05) << "the seconds since it started";

    // Stopped, a loop hears no beat; running again, it counts its seconds afresh.
    everyOther->setRunning(false);
    beat.strike(0.04);
    beat.strike(0.04);
    EXPECT_EQ(slow.size(), 2);
    everyOther->setRunning(true);
    beat.strike(0.04);
    beat.strike(0.04);
    ASSERT_EQ(slow.size(), 3);
    EXPECT_DOUBLE_EQ(slow.last().at(0).toDouble(), 0.08);

    everyOther.reset();
    everyOtherLater.setRunning(false);
    EXPECT_TRUE(beat.running());
    everyBeat.setRunning(false);
    EXPECT_FALSE(beat.running()) << "a loop gone while running left the beat";
}
