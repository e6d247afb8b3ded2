#include "app/core/memory/quiet_heap_trim.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace
} // namespace parvolan
