/*
 * Runs scripted events through StartPlace, which decides whether a player that did not start at
 * the place asked for must be asked again. One test follows reported() as the player plays, the
 * other waiting() while it is still paused. Both answer with the place to ask for in milliseconds,
 * or nullopt to leave the player alone.
 */
#include "app/services/playback/stream_seeking.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace parvolan {
namespace {

// One event for a StartPlace: a place asked, or a report of the player and what it answers.
struct Step {
    bool asked = false;
    bool playing = true;
    qint64 ms = 0;
    // The answer expected from reported(); the loop does not look at it for an ask.
    std::optional<qint64> again = std::nullopt;
};

Step ask(qint64 ms) { return {true, false, ms, std::nullopt}; }
Step report(qint64 ms, std::optional<qint64> again = std::nullopt, bool playing = true) {
    return {false, playing, ms, again};
}

TEST(StartPlaceTest, AsksAgainUntilThePlayerIsThereAndNoLonger) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the settling case the report at 200 asks again, 400 is just 200 ms further and does not,
    // and 800 is 600 ms further and does. In the "five asks" case the five are repeats, not
    // counting the first ask.
    const std::vector<Case> cases = {
        {"a player that starts where asked is left alone", {ask(30'000), report(29'500), report(100)}},
        {"reports before playing do not count",
         {ask(30'000), report(0, std::nullopt, false), report(700, std::nullopt, false), report(0, 30'000)}},
        {"an ask dropped while the player settles is made again once it went on half a second",
         {ask(30'000), report(200, 30'000), report(400), report(800, 30'000), report(30'100), report(900)}},
        {"a move of the viewer's own once it plays ends the checking",
         {ask(30'000), report(100, 30'000), ask(5'000), report(5'100), report(900)}},
        {"five asks at most",
         {ask(30'000), report(0, 30'000), report(600, 30'000), report(1'200, 30'000), report(1'800, 30'000),
          report(2'400, 30'000), report(3'000), report(3'600)}},
        {"a place asked once it plays is the player's own", {report(0), ask(30'000), report(100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new one for each case, as it keeps its count and state from step to step.
        StartPlace place;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.asked) {
                place.asked(step.ms);
                continue;
            }
            EXPECT_EQ(place.reported(step.playing, step.ms), step.again) << "step " << i;
        }
    }
}

// Waiting paused before it first played, the player is asked again at each tick while it
// stands away from the place, ten times at most; once there, or once it played, no more.
TEST(StartPlaceTest, AsksAgainWhileItWaitsPausedAwayFromThePlace) {
    StartPlace dropped;
    dropped.asked(83'000);
    EXPECT_EQ(dropped.waiting(0), 83'000);
    EXPECT_EQ(dropped.waiting(0), 83'000);
    // 500 ms short of the place already counts as being there.
    EXPECT_EQ(dropped.waiting(82'500), std::nullopt) << "there";

    StartPlace stubborn;
    stubborn.asked(83'000);
    for (int tick = 0; tick < 10; ++tick)
        EXPECT_EQ(stubborn.waiting(0), 83'000) << "tick " << tick;
    EXPECT_EQ(stubborn.waiting(0), std::nullopt) << "ten asks at most";
    // A new place also starts the count of ten afresh.
    stubborn.asked(40'000);
    EXPECT_EQ(stubborn.waiting(0), 40'000) << "a new place before it played is waited for again";

    StartPlace played;
    played.asked(30'000);
    EXPECT_EQ(played.reported(true, 30'100), std::nullopt);
    played.asked(60'000);
    // 30'500 is far from 60'000, yet nothing is asked, because the player has already played.
    EXPECT_EQ(played.waiting(30'500), std::nullopt) << "a move once it played is the viewer's own";
}

} // namespace
} // namespace parvolan
