/*
 * Checks the pacing of lent frames: how many may be unacknowledged, and how the bitrate falls and
 * recovers. The tests drive one pace object by hand, recording sent frames, acknowledging them by
 * sequence number and asking for a verdict. Times are microseconds passed in by the test, so no
 * real clock is involved.
 */
#include "app/services/picture_sharing/send_pacing.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

CameraSettings hd30() { return CameraSettings(); }

// Sends `count` frames at `at`, none acknowledged.
void sendFrames(LendPace& pace, int count, std::int64_t at) {
    for (int i = 0; i < count; ++i)
        pace.sent(at);
}

TEST(LendPaceTest, CapsFloorsAndWindowsFollowTheRateTable) {
    CameraSettings hd60 = hd30();
    hd60.fps = 60;
    EXPECT_EQ(LendPace::capOf(hd30()), 5'000'000);
    EXPECT_EQ(LendPace::capOf(hd60), 8'000'000);
    EXPECT_EQ(LendPace::capOf(CameraSettings::screen()), 16'000'000);
    // The floor is a quarter of the cap: 16 Mbit/s gives 4.
    EXPECT_EQ(LendPace(CameraSettings::screen(), 0).floor(), 4'000'000);
    EXPECT_EQ(LendPace::inFlightFor(30, 0), 3);
    // 200 ms holds 6 frames at 30 fps, and the window is 2 more. Long round trips meet a limit
    // that grows with the rate, but the window stays at 3 even at 5 fps.
    EXPECT_EQ(LendPace::inFlightFor(30, 200'000), 8);
    EXPECT_EQ(LendPace::inFlightFor(30, 5'000'000), 10);
    EXPECT_EQ(LendPace::inFlightFor(60, 5'000'000), 21);
    EXPECT_EQ(LendPace::inFlightFor(5, 5'000'000), 3);
}

TEST(LendPaceTest, OneWindowBehindHoldsAndTwoWindowsBehindDropsAndCutsOncePerSecond) {
    LendPace pace(hd30(), 0);
    // A round trip of 40 ms: the window stays 3 at 30 fps.
    pace.sent(0);
    ASSERT_TRUE(pace.acknowledge(0, 40'000));
    EXPECT_EQ(pace.roundTrip(), 40'000);
    EXPECT_EQ(pace.window(), 3);
    sendFrames(pace, 2, 50'000);
    EXPECT_EQ(pace.check(60'000), LendPace::Verdict::send);
    pace.sent(60'000);
    EXPECT_EQ(pace.check(70'000), LendPace::Verdict::hold);
    // Three frames were already out, so these make six, two full windows of 3. The cut takes a
    // quarter: 5,000,000 becomes 3,750,000.
    sendFrames(pace, 3, 70'000);
    EXPECT_EQ(pace.check(80'000), LendPace::Verdict::drop);
    EXPECT_EQ(pace.bitrate(), 3'750'000);
    EXPECT_EQ(pace.drops(), 1);
    // Still far behind half a second later: dropped, but not cut again within the second.
    EXPECT_EQ(pace.check(580'000), LendPace::Verdict::drop);
    EXPECT_EQ(pace.bitrate(), 3'750'000);
    // Exactly one second after the cut at 80,000 is enough for the next one.
    EXPECT_EQ(pace.check(1'080'000), LendPace::Verdict::drop);
    EXPECT_EQ(pace.bitrate(), 2'812'500);
}

TEST(LendPaceTest, CutsStopAtTheFloorAndRaisesAtTheCap) {
    LendPace pace(hd30(), 0);
    // The fifth cut would give about 1,187,000, so the floor of 1,250,000 holds from there on.
    for (int second = 0; second < 6; ++second)
        pace.cut(std::int64_t(second) * 1'000'000);
    EXPECT_EQ(pace.bitrate(), 1'250'000);

    LendPace rising(hd30(), 0);
    rising.cut(0);
    rising.cut(1'000'000);
    ASSERT_EQ(rising.bitrate(), 2'812'500);
    // This restarts the two-second wait from time 0; counted from the last cut at 1,000,000, the
    // raises below would come too early.
    rising.changed(0);
    rising.raise(2'000'000);
    EXPECT_EQ(rising.bitrate(), 2'812'500) << "two seconds exactly is not more than two";
    rising.raise(2'000'001);
    EXPECT_EQ(rising.bitrate(), 3'375'000);
    rising.raise(4'000'001);
    EXPECT_EQ(rising.bitrate(), 3'375'000);
    rising.raise(4'000'002);
    EXPECT_EQ(rising.bitrate(), 4'050'000);
    // A raise adds a fifth: 4,050,000 becomes 4,860,000, and the next would pass the cap, so it
    // ends at 5,000,000.
    rising.raise(6'100'000);
    rising.raise(8'200'000);
    EXPECT_EQ(rising.bitrate(), 5'000'000);
}

TEST(LendPaceTest, TheRoundTripIsTheSmallestRecentSampleAndOldSequencesChangeNothing) {
    LendPace pace(hd30(), 0);
    pace.sent(1'000);
    pace.acknowledge(0, 101'000);
    EXPECT_EQ(pace.roundTrip(), 100'000);
    pace.sent(200'000);
    pace.acknowledge(1, 230'000);
    EXPECT_EQ(pace.roundTrip(), 30'000);
    // An older sequence is not an acknowledgement at all.
    EXPECT_FALSE(pace.acknowledge(1, 240'000));
    EXPECT_FALSE(pace.acknowledge(0, 240'000));
    // After ten seconds the window's smallest sample stands, so a slower path is followed.
    pace.sent(10'500'000);
    pace.acknowledge(2, 10'580'000);
    EXPECT_EQ(pace.roundTrip(), 30'000);
    pace.sent(21'000'000);
    // This sample is 90 ms, but the answer is 80 ms, the smallest since the previous window
    // closed; the old 30 ms no longer counts.
    pace.acknowledge(3, 21'090'000);
    EXPECT_EQ(pace.roundTrip(), 80'000);
    // 65 behind the next sequence: its send time is gone.
    sendFrames(pace, 70, 22'000'000);
    const std::int64_t before = pace.roundTrip();
    // Sequences 0 to 73 are sent, so this acknowledges 8. It is newer than 3 and therefore
    // accepted, but gives no sample; otherwise its 1 microsecond would become the round trip.
    EXPECT_TRUE(pace.acknowledge(pace.next() - 66, 22'000'001));
    EXPECT_EQ(pace.roundTrip(), before);
}

} // namespace
} // namespace parvolan
