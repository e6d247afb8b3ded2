// The mapping of another device's clock onto ours, fed pongs on an injected time line: the single
// best round trip before a fit, the least-squares drift and its limits, the filter of delayed
// round trips, and the slewed answers a player can follow.

#include "app/services/sound_sharing/clock_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace parvolan;

namespace {

// A pong for a ping sent at local `sent` with a round trip of `rtt`, from a peer whose clock reads
// `offset` more than ours at the middle of the trip.
void pong(ClockSync& clock, std::int64_t sent, std::int64_t rtt, std::int64_t offset) {
    clock.add(sent + rtt, sent, sent + rtt / 2 + offset);
}

} // namespace

TEST(ClockSyncTest, AnswersFromTheBestRoundTripUntilADriftCanBeFitted) {
    ClockSync clock;
    EXPECT_FALSE(clock.toLocal(60000, 2000));
    clock.add(500, 1000, 9999); // a negative round trip is ignored
    EXPECT_FALSE(clock.toLocal(60000, 2000));

    clock.add(1000, 0, 50000);
    ASSERT_TRUE(clock.offset());
    EXPECT_EQ(*clock.offset(), 49500.0);
    EXPECT_EQ(clock.base(), 500);
    EXPECT_EQ(clock.toLocal(60000, 2000), 10500);

    // Good round trips within 3 s: still the fastest one's offset, and no drift.
    pong(clock, 1000000, 800, 49000);
    pong(clock, 2000000, 900, 49700);
    pong(clock, 3000000, 1200, 48000);
    EXPECT_EQ(clock.sampleCount(), 4u);
    EXPECT_EQ(*clock.offset(), 49000.0);
    EXPECT_EQ(clock.base(), 1000400);
    EXPECT_EQ(clock.slope(), 0.0);
}

TEST(ClockSyncTest, FitsTheDriftWithinItsLimits) {
    struct Case {
        double microsPerSecond;
        double slope;
    };
    const Case cases[] = {
        {10.0, 0.00001},
        {-250.0, -0.00025},
        {1000.0, 0.0005},
        {-1000.0, -0.0005},
        {0.0, 0.0},
    };
    for (const Case& c : cases) {
        ClockSync clock;
        for (int second = 0; second <= 10; ++second)
            pong(clock, std::int64_t(second) * 1000000, 1000, 7000 + std::llround(c.microsPerSecond * second));
        EXPECT_NEAR(clock.slope(), c.slope, 1e-9) << c.microsPerSecond << " us/s";
    }

    // Four good samples spread over just under 8 s fit nothing; at 8 s they do.
    for (const std::int64_t last : {std::int64_t(7999999), std::int64_t(8000000)}) {
        ClockSync clock;
        pong(clock, 0, 1000, 0);
        pong(clock, 2000000, 1000, 20);
        pong(clock, 4000000, 1000, 40);
        pong(clock, last, 1000, 80);
        EXPECT_EQ(clock.slope() != 0.0, last == 8000000) << last;
    }

}

TEST(ClockSyncTest, DelayedRoundTripsStayOutOfTheFit) {
    // A round trip more than 0.5 ms and half again slower than the best is disregarded: with a
    // best of 2 ms the limit is 3 ms, with a best of 0.4 ms it is 0.9 ms.
    struct Case {
        std::int64_t best;
        std::int64_t rtt;
        bool used;
    };
    const Case cases[] = {{2000, 2500, true}, {2000, 3000, true}, {2000, 3001, false}, {2000, 12000, false},
                          {400, 900, true}, {400, 901, false}};
    for (const Case& c : cases) {
        ClockSync clock;
        for (int second = 0; second <= 10; ++second)
            pong(clock, std::int64_t(second) * 1000000, c.best, 1000);
        pong(clock, 11000000, c.rtt, 1000 + 500000);
        EXPECT_EQ(clock.slope() != 0.0, c.used) << c.best << " " << c.rtt;
        EXPECT_EQ(*clock.offset() != 1000.0, c.used) << c.best << " " << c.rtt;
    }

    // The 91st sample pushes out the first, here the fastest.
    ClockSync clock;
    pong(clock, 0, 100, 111);
    for (int i = 1; i < 90; ++i)
        pong(clock, std::int64_t(i) * 50000, 1000, 222);
    EXPECT_EQ(*clock.offset(), 111.0);
    pong(clock, 90 * 50000, 1000, 222);
    EXPECT_EQ(clock.sampleCount(), 90u);
    EXPECT_EQ(*clock.offset(), 222.0);
}

TEST(ClockSyncTest, AnswersSlewTowardsANewFitAndJumpOnlyFarOnes) {
    // Four samples in 3 s of offset 0 (no fit yet, so the fastest sample alone moves the target).
    auto settled = [] {
        ClockSync clock;
        for (int i = 0; i < 4; ++i)
            pong(clock, std::int64_t(i) * 1000000, 1000, 0);
        EXPECT_EQ(clock.toLocal(10000000, 4000000), 10000000);
        return clock;
    };

    ClockSync near = settled();
    pong(near, 4000000, 500, 5000);
    ASSERT_EQ(*near.offset(), 5000.0);
    EXPECT_EQ(near.toLocal(10000000, 5000000), 10000000 - 100) << "100 us per second of elapsed time";
    EXPECT_EQ(near.toLocal(10000000, 5000000), 10000000 - 100) << "the same now gives the same answer";
    EXPECT_EQ(near.toLocal(10000000, 4500000), 10000000 - 100) << "an earlier now keeps the last output";
    EXPECT_EQ(near.toLocal(10000000, 29000000), 10000000 - 2500);
    EXPECT_EQ(near.toLocal(10000000, 54000000), 10000000 - 5000) << "reached after 50 s";
    EXPECT_EQ(near.toLocal(10000000, 60000000), 10000000 - 5000) << "and held";

    ClockSync far = settled();
    pong(far, 4000000, 500, 25000);
    EXPECT_EQ(far.toLocal(10000000, 4100000), 10000000 - 25000) << "more than 20 ms is taken at once";

    // With fewer than four samples every answer is the target itself.
    ClockSync young;
    pong(young, 0, 1000, 0);
    EXPECT_EQ(young.toLocal(0, 1000), 0);
    pong(young, 1000000, 500, 5000);
    EXPECT_EQ(young.toLocal(0, 1001000), -5000);
}

TEST(ClockSyncTest, ConvergesOnAPeerClockRunning300PartsPerMillionFast) {
    // The peer's clock runs 300 ppm fast from 2 s ahead; round trips of 1 to 3 ms, every fifth
    // held up by 10 to 40 ms, pinged once a second as the link does after its first second.
    constexpr double kDrift = 300e-6;
    constexpr std::int64_t kAhead = 2000000;
    auto peerAt = [](double local) { return std::int64_t(std::llround(double(kAhead) + local * (1.0 + kDrift))); };
    std::mt19937 random(62);
    std::uniform_int_distribution<std::int64_t> trip(1000, 3000);
    std::uniform_int_distribution<std::int64_t> hold(10000, 40000);
    ClockSync clock;
    double worstLate = 0.0;
    for (int second = 1; second <= 60; ++second) {
        const std::int64_t sent = std::int64_t(second) * 1000000;
        const std::int64_t out = trip(random) / 2;
        const std::int64_t back = trip(random) / 2 + (second % 5 == 0 ? hold(random) : 0);
        clock.add(sent + out + back, sent, peerAt(double(sent + out)));
        // The engine asks many times a second; one answer half-way to the next ping stands for them.
        const std::int64_t now = sent + 500000;
        const std::int64_t theirs = peerAt(double(now));
        const std::optional<std::int64_t> local = clock.toLocal(theirs, now);
        ASSERT_TRUE(local);
        if (second >= 30)
            worstLate = std::max(worstLate, std::abs(double(*local - now)));
    }
    EXPECT_NEAR(clock.slope(), kDrift, 5e-6);
    EXPECT_LT(worstLate, 300.0) << "within 0.3 ms from half a minute on";
}

// The way from the peer is half the best round trip of those kept, so it grows again once the
// fast trips have aged out of the last 90.
TEST(ClockSyncTest, OneWayIsHalfTheBestRoundTripKept) {
    ClockSync clock;
    EXPECT_FALSE(clock.oneWayMs());
    pong(clock, 0, 2'600, 0);
    pong(clock, 1'000'000, 900, 0);
    pong(clock, 2'000'000, 21'000, 0);
    EXPECT_EQ(clock.oneWayMs(), 0.45);
    for (int i = 0; i < int(ClockSync::kMaxSamples); ++i)
        pong(clock, 3'000'000 + i * 1'000'000LL, 21'000 + i, 0);
    EXPECT_EQ(clock.oneWayMs(), 10.5);
}
