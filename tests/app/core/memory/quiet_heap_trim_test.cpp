#include "app/core/memory/quiet_heap_trim.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

// Work that overlaps is one burst: the heap is trimmed once, after the last piece ended and the
// quiet time passed; work that starts within the quiet time puts the trim off until it ends.
TEST(QuietHeapTrimTest, TrimsOnceAfterTheLastPieceOfABurstEnds) {
    std::atomic<int> trims{0};
    QuietHeapTrim trim(30ms, [&trims] { ++trims; });
    trim.begin();
    trim.begin();
    trim.end();
    test::runUntil([] { return false; }, 150);
    EXPECT_EQ(trims, 0) << "one piece still runs";
    trim.end();
    ASSERT_TRUE(test::runUntil([&] { return trims == 1; }));

    // Ended, then started again before the quiet time was over: one trim, after the second end.
    trim.begin();
    trim.end();
    trim.begin();
    test::runUntil([] { return false; }, 150);
    EXPECT_EQ(trims, 1);
    trim.end();
    ASSERT_TRUE(test::runUntil([&] { return trims == 2; }));
    test::runUntil([] { return false; }, 150);
    EXPECT_EQ(trims, 2) << "nothing runs while nothing happens";

    // An end without a start (a request that began before the counting) changes nothing.
    trim.end();
    test::runUntil([] { return false; }, 150);
    EXPECT_EQ(trims, 2);
}

// Pieces of work that end on pool threads, in no order, make one burst as well: one trim, after
// the last of them, and none while they keep coming within the quiet time.
TEST(QuietHeapTrimTest, WorkEndedOnOtherThreadsTrimsOnceAfterTheLast) {
    std::atomic<int> trims{0};
    QuietHeapTrim trim(400ms, [&trims] { ++trims; });
    std::vector<std::thread> decoders;
    for (int i = 0; i < 4; ++i)
        decoders.emplace_back([&trim] { trim.workEnded(); });
    for (std::thread& decoder : decoders)
        decoder.join();
    // Within the quiet time a fresh end puts the trim off again.
    test::runUntil([] { return false; }, 100);
    std::thread([&trim] { trim.workEnded(); }).join();
    test::runUntil([] { return false; }, 100);
    EXPECT_EQ(trims, 0) << "ends kept coming within the quiet time";
    ASSERT_TRUE(test::runUntil([&] { return trims == 1; }));
    test::runUntil([] { return false; }, 200);
    EXPECT_EQ(trims, 1) << "nothing runs while nothing happens";

    // An end that arrives after the object went is dropped, never run on a dead object.
    auto gone = std::make_unique<QuietHeapTrim>(1ms, [&trims] { ++trims; });
    std::thread([held = gone.get()] { held->workEnded(); }).join();
    gone.reset();
    test::runUntil([] { return false; }, 50);
    EXPECT_EQ(trims, 1);
}

} // namespace
} // namespace parvolan
