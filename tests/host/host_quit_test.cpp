/*
 * Drives HostQuit from the library's side of a messenger and records what it does on the way out.
 * A quit request becomes a call on the channel; the test keeps that call's result object and
 * decides when, how or whether to answer. Writing settings and leaving are replaced by callbacks
 * that append to a list, so the order can be checked and the test process survives.
 */
#include "host/host_quit.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>

#include <csignal>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

class HostQuitTest : public ::testing::Test {
protected:
    // What the host did on its way out, in order.
    QStringList done;
    toolkit::Messenger messenger;
    toolkit::MethodChannel library{messenger.libraryEnd(), QString::fromLatin1(HostQuit::kChannel)};
    // Filled when the exit request arrives. Reset it before waiting for another request, or the
    // wait ends at once on the old one.
    std::optional<toolkit::MethodResult> pending;
    int requests = 0;

    // The default bound is generous so that tests which answer themselves do not run into it; pass
    // a short one to test the timeout.
    std::unique_ptr<HostQuit> makeQuit(std::chrono::milliseconds bound = 5s) {
        return std::make_unique<HostQuit>(
            messenger.hostEnd(), [this] { done << QStringLiteral("settings"); },
            [this](int status) { done << QStringLiteral("left %1").arg(status); }, bound);
    }
    // The library keeps the exit request open until the test answers it.
    void libraryHoldsTheRequest() {
        library.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            EXPECT_EQ(call.method, QLatin1String(HostQuit::kRequestExit));
            ++requests;
            pending = result;
        });
    }
};

TEST_F(HostQuitTest, TheHostWaitsForTheLibraryThenWritesItsSettingsAndLeaves) {
    libraryHoldsTheRequest();
    auto quit = makeQuit();
    quit->request();
    quit->request(); // a second quit while the first runs changes nothing
    ASSERT_TRUE(test::runUntil([&] { return pending.has_value(); }));
    // Gives a premature exit the chance to show up before the list is checked to be empty.
    test::drainEvents();
    EXPECT_TRUE(done.isEmpty());
    pending->success(QStringLiteral("exit"));
    ASSERT_TRUE(test::runUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(done, (QStringList{QStringLiteral("settings"), QStringLiteral("left 0")}));
    EXPECT_EQ(requests, 1);
}

TEST_F(HostQuitTest, ALibraryThatNeverAnswersDoesNotKeepTheProcessAlive) {
    libraryHoldsTheRequest();
    auto quit = makeQuit(300ms);
    QElapsedTimer waited;
    waited.start();
    quit->request();
    ASSERT_TRUE(test::runUntil([&] { return !done.isEmpty(); }));
    // 50 ms below the bound, leaving room for a timer that fires slightly early.
    EXPECT_GE(waited.elapsed(), 250);
    EXPECT_EQ(done, (QStringList{QStringLiteral("settings"), QStringLiteral("left 0")}));
    // The late answer finds the sequence over.
    pending->success(QStringLiteral("exit"));
    // A second run of the way out would make the list four entries long.
    test::drainEvents();
    EXPECT_EQ(done.size(), 2);
}

// The same "cancel" gives two results: after a plain request the host goes on running, after
// request(true) it leaves with status 0.
TEST_F(HostQuitTest, ACancelKeepsRunningUnlessTheSystemAskedAndNoLibraryMeansExit) {
    libraryHoldsTheRequest();
    auto quit = makeQuit();
    quit->request();
    ASSERT_TRUE(test::runUntil([&] { return pending.has_value(); }));
    pending->success(QStringLiteral("cancel"));
    // A cancelled quit adds nothing to the list, so its end can only be seen from running().
    ASSERT_TRUE(test::runUntil([&] { return !quit->running(); }));
    EXPECT_TRUE(done.isEmpty());

    pending.reset();
    quit->request(true);
    ASSERT_TRUE(test::runUntil([&] { return pending.has_value(); }));
    pending->success(QStringLiteral("cancel"));
    ASSERT_TRUE(test::runUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(done.last(), QStringLiteral("left 0"));

    // With the handler removed nobody answers the request, and the host leaves all the same.
    library.setMethodCallHandler({});
    auto another = makeQuit();
    done.clear();
    another->request();
    ASSERT_TRUE(test::runUntil([&] { return !done.isEmpty(); }));
    EXPECT_EQ(done, (QStringList{QStringLiteral("settings"), QStringLiteral("left 0")}));
}

TEST_F(HostQuitTest, TerminationSignalsRunTheWayOutInsteadOfEndingTheProcess) {
    libraryHoldsTheRequest();
    auto quit = makeQuit();
    quit->watchTerminationSignals();
    for (const int number : {SIGTERM, SIGINT}) {
        pending.reset();
        done.clear();
        // Without the watch set up above, the signal's default action would end the test process
        // here.
        ASSERT_EQ(::raise(number), 0);
        // Still alive: the signal only asked the library.
        ASSERT_TRUE(test::runUntil([&] { return pending.has_value(); }));
        EXPECT_TRUE(done.isEmpty());
        pending->success(QStringLiteral("exit"));
        ASSERT_TRUE(test::runUntil([&] { return !done.isEmpty(); }));
        EXPECT_EQ(done, (QStringList{QStringLiteral("settings"), QStringLiteral("left 0")}));
        // A real host has left its loop by now; here the next signal starts a new request.
        quit = makeQuit();
        // The assignment destroyed the previous watcher after the new one was built, so the new
        // one must start watching before the next raise.
        quit->watchTerminationSignals();
    }
}

} // namespace
