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
    auto everyThird = std::make_unique<VelkBeatLoop>();
    everyBeat.setBeat(&beat);
    everyThird->setBeat(&beat);
    everyThird->setEvery(3);
    QSignalSpy fast(&everyBeat, &VelkBeatLoop::stepped);
    QSignalSpy slow(everyThird.get(), &VelkBeatLoop::stepped);
    everyBeat.setRunning(true);
    everyThird->setRunning(true);
    EXPECT_TRUE(beat.running());

    for (double seconds : {0.04, 0.05, 0.03, 0.04})
        emit beat.beat(seconds);
    ASSERT_EQ(fast.size(), 4);
    EXPECT_DOUBLE_EQ(fast.at(1).at(0).toDouble(), 0.05);
    ASSERT_EQ(slow.size(), 1) << "a third-beat loop steps once in four beats";
    EXPECT_DOUBLE_EQ(slow.at(0).at(0).toDouble(), 0.12) << "with the seconds of its three beats";

    // Stopped, a loop hears no beat and starts counting afresh when it runs again.
    everyThird->setRunning(false);
    emit beat.beat(0.04);
    EXPECT_EQ(slow.size(), 1);
    everyThird->setRunning(true);
    emit beat.beat(0.04);
    emit beat.beat(0.04);
    EXPECT_EQ(slow.size(), 1);
    emit beat.beat(0.04);
    EXPECT_EQ(slow.size(), 2);

    everyThird.reset();
    EXPECT_TRUE(beat.running());
    everyBeat.setRunning(false);
    EXPECT_FALSE(beat.running()) << "a loop gone while running left the beat";
}
