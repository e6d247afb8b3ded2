// How late every speaker in a room plays, and the margin under this computer's players. Both are
// plain values driven by the times they are handed, so each table below is a run of calls at
// given moments and what each call must give back.

#include "app/services/sound_media/speaker_delay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvolan;

namespace {

constexpr std::int64_t kSecond = 1'000'000;

SpeakerDelay::Needs speakerAndPushes(std::optional<std::int64_t> speakerUs,
                                     std::vector<std::int64_t> pushesUs,
                                     std::int64_t marginUs = OutputMargin::kLeast) {
    return {speakerUs, marginUs, std::move(pushesUs)};
}

const SpeakerDelay::Needs kNothing{};

struct DelayCall {
    std::int64_t at;
    bool relax; // the housekeeping's slow way down, else a resync after a change
    SpeakerDelay::Needs needs;
    std::optional<std::int64_t> moved;
};

struct DelayRun {
    std::string name;
    std::vector<DelayCall> calls;
};

std::vector<DelayRun> delayRuns() {
    // A speaker 20 ms late under the least margin wants 50 ms; a device that needs 80 ms wants 80.
    const SpeakerDelay::Needs slowDevice = speakerAndPushes(20'000, {80'000});
    const SpeakerDelay::Needs quickDevice = speakerAndPushes(20'000, {30'000});
    return {
        {"the slowest need and headroom, then down to the speaker's own after 8 s and no further",
         {{0, false, slowDevice, 90'000},
          {kSecond / 10, false, quickDevice, std::nullopt},
          {8 * kSecond, true, quickDevice, std::nullopt},
          {8 * kSecond + kSecond / 10, true, quickDevice, 60'000},
          {11 * kSecond + kSecond / 10, true, quickDevice, std::nullopt},
          {30 * kSecond, true, quickDevice, std::nullopt}}},
        {"from the cap down by 100 ms every 3 s to the floor with headroom",
         {{0, false, speakerAndPushes(std::nullopt, {5'000'000}), 600'000},
          {kSecond, false, kNothing, std::nullopt},
          {9 * kSecond - 1, true, kNothing, std::nullopt},
          {9 * kSecond, true, kNothing, 500'000},
          {12 * kSecond - 1, true, kNothing, std::nullopt},
          {12 * kSecond, true, kNothing, 400'000},
          {15 * kSecond, true, kNothing, 300'000},
          {18 * kSecond, true, kNothing, 200'000},
          {21 * kSecond, true, kNothing, 100'000},
          {24 * kSecond, true, kNothing, 50'000},
          {27 * kSecond, true, kNothing, std::nullopt}}},
        {"a need close to the cap still ends at the cap",
         {{0, false, speakerAndPushes(std::nullopt, {595'000}), 600'000},
          {kSecond, false, speakerAndPushes(std::nullopt, {2'000'000}), std::nullopt}}},
        {"the first resync sets the floor even with nothing to play to, and the same needs again move "
         "nothing",
         {{0, false, kNothing, 50'000}, {kSecond, false, speakerAndPushes(5'000, {}), std::nullopt}}},
        {"the margin counts only with this computer's speaker playing",
         {{0, false, speakerAndPushes(std::nullopt, {60'000}, 200'000), 70'000},
          {kSecond, false, speakerAndPushes(20'000, {60'000}, 200'000), 230'000}}},
        {"a rise while waiting to relax comes at once and ends the wait",
         {{0, false, slowDevice, 90'000},
          {kSecond / 10, false, quickDevice, std::nullopt},
          {5 * kSecond, false, speakerAndPushes(20'000, {100'000}), 110'000},
          {9 * kSecond, true, speakerAndPushes(20'000, {100'000}), std::nullopt}}},
        {"a surplus within the slack does not start the wait",
         {{0, false, slowDevice, 90'000},
          {kSecond, false, speakerAndPushes(20'000, {76'000}), std::nullopt},
          {20 * kSecond, true, speakerAndPushes(20'000, {76'000}), std::nullopt},
          {21 * kSecond, false, speakerAndPushes(20'000, {75'000}), std::nullopt},
          {29 * kSecond, true, speakerAndPushes(20'000, {75'000}), 85'000}}},
        {"a surplus that goes away for a moment starts its 8 s again",
         {{0, false, slowDevice, 90'000},
          {0, false, quickDevice, std::nullopt},
          {5 * kSecond, false, speakerAndPushes(20'000, {78'000}), std::nullopt},
          {6 * kSecond, false, quickDevice, std::nullopt},
          {10 * kSecond, true, quickDevice, std::nullopt},
          {14 * kSecond, true, quickDevice, 60'000}}},
    };
}

} // namespace

TEST(SpeakerDelay, RisesAtOnceAndFallsSlowlyBetweenItsFloorAndItsCap) {
    for (const DelayRun& run : delayRuns()) {
        SCOPED_TRACE(run.name);
        SpeakerDelay delay;
        for (std::size_t i = 0; i < run.calls.size(); ++i) {
            const DelayCall& call = run.calls[i];
            SCOPED_TRACE("call " + std::to_string(i) + (call.relax ? " (relax)" : " (resync)"));
            const std::optional<std::int64_t> moved =
                call.relax ? delay.relax(call.needs, call.at) : delay.resync(call.needs, call.at);
            EXPECT_EQ(moved, call.moved);
            if (moved)
                EXPECT_EQ(delay.delayUs(), *moved);
            EXPECT_LE(delay.delayUs(), SpeakerDelay::kMost);
        }
    }
}

TEST(OutputMargin, GrowsOnceForEveryHousekeepingWithStarvesAndShrinksAfterThirtyQuietSeconds) {
    struct Call {
        std::uint64_t starves;
        std::int64_t at;
        std::int64_t marginUs;
        bool changed;
    };
    const std::vector<Call> calls = {
        {0, 0, 30'000, false},
        // Three players ran dry since the last look: one step, not three.
        {3, kSecond, 50'000, true},
        {3, 31 * kSecond, 50'000, false},
        {3, 31 * kSecond + 1, 40'000, true},
        {3, 61 * kSecond + 1, 40'000, false},
        {3, 62 * kSecond, 30'000, true},
        {3, 200 * kSecond, 30'000, false},
        // A starve in the quiet time starts the thirty seconds again.
        {4, 201 * kSecond, 50'000, true},
        {5, 225 * kSecond, 70'000, true},
        {5, 250 * kSecond, 70'000, false},
        {5, 255 * kSecond + 1, 60'000, true},
        // Players closed take their counts with them: a smaller sum is no starve, and the next
        // starve counts from there.
        {2, 256 * kSecond, 60'000, false},
        {3, 257 * kSecond, 80'000, true},
    };
    OutputMargin margin;
    EXPECT_EQ(margin.us(), OutputMargin::kLeast);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(margin.adapt(calls[i].starves, calls[i].at), calls[i].changed);
        EXPECT_EQ(margin.us(), calls[i].marginUs);
    }

    // However often the players run dry, the margin stays at 200 ms.
    OutputMargin starving;
    for (std::uint64_t n = 1; n <= 12; ++n)
        starving.adapt(n, std::int64_t(n) * kSecond);
    EXPECT_EQ(starving.us(), OutputMargin::kMost);
    EXPECT_FALSE(starving.adapt(13, 13 * kSecond));
}
