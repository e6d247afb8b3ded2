// FileIndexHub with loaders the test finishes by hand, in any order: how many run, which
// request waits, which index wins, the deadline and dispose. Also the local change counter.
#include "app/services/files/file_index_hub.h"
#include "app/services/files/local_file_events.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

// An index told apart from others by its size.
FileIndex indexOf(int files) {
    LocalEntries entries;
    for (int i = 0; i < files; ++i)
        entries.append(LocalEntry::make(QStringLiteral("/r/f%1").arg(i), false, 1, {}));
    return FileIndex::build(QStringLiteral("/r"), entries);
}

// Loaders that finish only when the test says so. `made(n)` is the loader whose calls are
// recorded under the tag n.
struct Loaders {
    struct Call {
        int tag;
        int limit;
        toolkit::Completer<FileIndex> result;
    };
    std::vector<std::shared_ptr<Call>> calls;

    FileIndexHub::Loader made(int tag) {
        return [this, tag](int limit) -> QCoro::Task<FileIndex> {
            auto call = std::make_shared<Call>(Call{tag, limit, {}});
            calls.push_back(call);
            co_return co_await call->result;
        };
    }
    std::vector<int> tags() const {
        std::vector<int> out;
        for (const auto& call : calls)
            out.push_back(call->tag);
        return out;
    }
};

// A build whose answer the test reads later.
struct Caller {
    std::optional<int> length;
    QString error;
    bool done = false;
};

QCoro::Task<void> callBuild(FileIndexHub& hub, FileIndexHub::Loader loader, Caller& caller) {
    try {
        caller.length = int((co_await hub.build(std::move(loader))).length());
    } catch (const FileScanTimeoutException& e) {
        caller.error = e.message();
    } catch (const FileIndexHubStateError& e) {
        caller.error = e.message();
    } catch (const std::exception& e) {
        caller.error = QString::fromUtf8(e.what());
    }
    caller.done = true;
}

// Counts the hub's change notices.
struct ChangeCount {
    int count = 0;
    explicit ChangeCount(FileIndexHub& hub) {
        QObject::connect(&hub, &FileIndexHub::changed, [this] { ++count; });
    }
};

std::optional<qsizetype> latestLength(const FileIndexHub& hub) {
    return hub.index() ? std::optional(hub.index()->length()) : std::nullopt;
}

TEST(FileIndexHubTest, TwoRunAtOnceAndLaterRequestsFoldIntoTheNewestPendingOne) {
    FileIndexHub hub;
    ChangeCount changed(hub);
    Loaders loaders;
    Caller first, second, third, fourth;
    callBuild(hub, loaders.made(1), first);
    callBuild(hub, loaders.made(2), second);
    callBuild(hub, loaders.made(3), third);
    callBuild(hub, loaders.made(4), fourth);

    EXPECT_EQ(loaders.tags(), (std::vector<int>{1, 2}));
    EXPECT_EQ(loaders.calls[0]->limit, LocalFilesService::kIndexLimit);
    EXPECT_EQ(hub.running(), 2);
    EXPECT_TRUE(hub.hasPending());
    EXPECT_EQ(hub.generation(), 4);
    EXPECT_FALSE(hub.index());

    // The newer run finishes first: its index is the latest, and the pending build starts with
    // the newest request's loader; the third request's loader never runs.
    loaders.calls[1]->result.complete(indexOf(2));
    EXPECT_EQ(second.length, 2);
    EXPECT_EQ(latestLength(hub), 2);
    EXPECT_EQ(loaders.tags(), (std::vector<int>{1, 2, 4}));
    EXPECT_FALSE(hub.hasPending());

    // The older run finishing late does not replace the newer index; its caller gets the latest.
    loaders.calls[0]->result.complete(indexOf(1));
    EXPECT_EQ(first.length, 2);
    EXPECT_EQ(latestLength(hub), 2);
    EXPECT_EQ(hub.indexGeneration(), 2);

    // Both folded requests receive the pending run's result.
    EXPECT_FALSE(third.done);
    loaders.calls[2]->result.complete(indexOf(4));
    EXPECT_EQ(third.length, 4);
    EXPECT_EQ(fourth.length, 4);
    EXPECT_EQ(latestLength(hub), 4);
    EXPECT_EQ(hub.indexGeneration(), 4);
    EXPECT_EQ(hub.running(), 0);
    EXPECT_EQ(changed.count, 2);
}

TEST(FileIndexHubTest, AFailingRunFailsItsCallersAndStillStartsThePendingBuild) {
    FileIndexHub hub;
    Loaders loaders;
    Caller first, second, third;
    callBuild(hub, loaders.made(1), first);
    callBuild(hub, loaders.made(2), second);
    callBuild(hub, loaders.made(3), third);

    loaders.calls[0]->result.completeError(std::make_exception_ptr(FileSystemException(QStringLiteral("Disk gone"))));
    EXPECT_EQ(first.error, QStringLiteral("Disk gone"));
    EXPECT_EQ(loaders.tags(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(hub.running(), 2);
    EXPECT_FALSE(hub.index());

    loaders.calls[2]->result.complete(indexOf(3));
    loaders.calls[1]->result.complete(indexOf(2));
    EXPECT_EQ(third.length, 3);
    EXPECT_EQ(second.length, 3);
    EXPECT_EQ(hub.running(), 0);
}

TEST(FileIndexHubTest, ACallerGivesUpAtTheDeadlineWhileTheBuildGoesOn) {
    FileIndexHub hub(20ms);
    ChangeCount changed(hub);
    Loaders loaders;
    Caller slow, quick;
    callBuild(hub, loaders.made(1), slow);
    ASSERT_TRUE(test::runUntil([&] { return slow.done; }));
    EXPECT_EQ(slow.error, QStringLiteral("File scan took too long. Try opening a folder directly."));
    EXPECT_FALSE(slow.length);

    loaders.calls[0]->result.complete(indexOf(5));
    EXPECT_EQ(latestLength(hub), 5);
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(hub.running(), 0);

    // An answer that comes in time is the caller's, and its deadline no longer fires.
    callBuild(hub, [](int) -> QCoro::Task<FileIndex> { co_return indexOf(6); }, quick);
    EXPECT_EQ(quick.length, 6);
    test::drainEvents();
    EXPECT_TRUE(quick.error.isEmpty());
}

TEST(FileIndexHubTest, DisposeAnswersEveryWaiterWithAnEmptyIndexAndRefusesNewBuilds) {
    FileIndexHub hub;
    ChangeCount changed(hub);
    Loaders loaders;
    Caller done, runningA, runningB, pending, afterwards;
    callBuild(hub, loaders.made(1), done);
    loaders.calls[0]->result.complete(indexOf(1));
    ASSERT_TRUE(hub.index());
    callBuild(hub, loaders.made(2), runningA);
    callBuild(hub, loaders.made(3), runningB);
    callBuild(hub, loaders.made(4), pending);

    hub.dispose();
    EXPECT_TRUE(hub.isDisposed());
    EXPECT_FALSE(hub.index());
    EXPECT_EQ(runningA.length, 0);
    EXPECT_EQ(runningB.length, 0);
    EXPECT_EQ(pending.length, 0);
    EXPECT_TRUE(pending.error.isEmpty());

    // Runs that finish afterwards change nothing and start nothing; nobody hears of them.
    loaders.calls[1]->result.complete(indexOf(2));
    loaders.calls[2]->result.complete(indexOf(3));
    EXPECT_FALSE(hub.index());
    EXPECT_EQ(loaders.tags(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(hub.running(), 0);
    EXPECT_EQ(changed.count, 1);

    callBuild(hub, loaders.made(5), afterwards);
    EXPECT_EQ(afterwards.error, QStringLiteral("Index hub is disposed"));
    EXPECT_EQ(loaders.tags().size(), 3u);
}

TEST(FileIndexHubTest, DestroyingTheHubAnswersItsWaiters) {
    Loaders loaders;
    Caller caller;
    {
        FileIndexHub hub;
        callBuild(hub, loaders.made(1), caller);
    }
    EXPECT_EQ(caller.length, 0);
    loaders.calls[0]->result.complete(indexOf(1)); // the run outlives the hub harmlessly
}

TEST(LocalFileEventsTest, NotifyRaisesTheCounterAndAnswersThePreviousValue) {
    LocalFileEvents events;
    std::vector<int> heard;
    QObject::connect(&events, &LocalFileEvents::changedChanged, [&heard](int value) { heard.push_back(value); });
    EXPECT_EQ(events.changed(), 0);
    EXPECT_EQ(events.notify(), 0);
    EXPECT_EQ(events.notify(), 1);
    EXPECT_EQ(events.changed(), 2);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace parvolan
