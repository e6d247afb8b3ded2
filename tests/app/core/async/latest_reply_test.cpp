#include "app/core/async/latest_reply.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Two strips asked quickly: the later one's answer wins even when the earlier one lands last,
// and answers never stop being taken when each is slower than the pace of asking.
TEST(LatestReplyTest, AnOlderAnswerNeverReplacesANewerOne) {
    LatestReply replies;
    const auto first = replies.ask();
    const auto second = replies.ask();
    EXPECT_TRUE(replies.take(second));
    EXPECT_FALSE(replies.take(first)) << "older, landing last";
    EXPECT_FALSE(replies.take(second)) << "taken once";

    const auto third = replies.ask();
    const auto fourth = replies.ask();
    EXPECT_TRUE(replies.take(third)) << "newer than the last taken, though not the last asked";
    EXPECT_TRUE(replies.take(fourth));

    const auto late = replies.ask();
    replies.forget();
    EXPECT_FALSE(replies.take(late)) << "asked before the asker closed";
    EXPECT_FALSE(replies.take(99)) << "never asked";
}

} // namespace
