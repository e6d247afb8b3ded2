/*
 * Tests the workspace's index builds, storage figures and selection bookkeeping on made-up paths.
 * HeldBuilds supplies a loader whose coroutine parks until the test calls release(), so the test
 * decides when a build ends and whether it fails. Tests wait for a build to appear in the list
 * before releasing it by its position. HeldBuilds is declared ahead of the workspace because the
 * loader keeps a pointer to it.
 */
#include "app/core/fs/file_system_exception.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/services/files/storage_figures.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <coroutine>

using namespace parvolan;

namespace {

// An index build that ends when the test says so.
struct HeldBuilds {
    // Shared by the list and the suspended coroutine, so it lives as long as either needs it. The
    // handle is null until the coroutine has parked.
    struct Build {
        std::coroutine_handle<> waiting;
        bool released = false;
        bool fails = false;
    };
    QList<std::shared_ptr<Build>> builds;

    // A build already released passes straight through; otherwise the handle is stored for
    // release() to resume.
    struct Gate {
        std::shared_ptr<Build> build;
        bool await_ready() const { return build->released; }
        void await_suspend(std::coroutine_handle<> handle) { build->waiting = handle; }
        void await_resume() const {}
    };

    // The captured pointer lives in the lambda object, not in the coroutine's frame, and that
    // object may be gone by the time a build resumes. After the co_await the body therefore uses
    // only its local build.
    FileIndexHub::Loader loader() {
        return [this](int) -> Task<FileIndex> {
            auto build = std::make_shared<Build>();
            builds.append(build);
            // Named, not a braced temporary in the co_await: GCC 12 destroys such a temporary
            // twice, and its copy of the build's pointer would be released twice.
            Gate gate{build};
            co_await gate;
            if (build->fails)
                throw FileSystemException(FileSystemException::Reason::timedOut, QStringLiteral("Folder access timed out; try again"));
            co_return FileIndex::build(QStringLiteral("/h"), {LocalEntry::make("/h/a.txt", false, 1, {})});
        };
    }
    // Both flags are set before resume(), since the coroutine runs on at once inside this call and
    // reads fails. The handle is swapped for null first, so a second release of the same build
    // does not resume it again.
    void release(int i, bool fails = false) {
        builds[i]->fails = fails;
        builds[i]->released = true;
        if (auto waiting = std::exchange(builds[i]->waiting, nullptr))
            waiting.resume();
    }
};

Task<std::optional<QVariantMap>> halfFull() {
    co_return QVariantMap{{QStringLiteral("totalBytes"), 100}, {QStringLiteral("freeBytes"), 50}};
}

} // namespace

// The root's storage line does not wait for the index, which a large home takes long to build;
// a change told by another screen's reading shows too.
TEST(VelkWorkspace, StartShowsTheStorageFiguresWhileTheIndexStillBuilds) {
    HeldBuilds held;
    StorageFigures figures(&halfFull);
    VelkWorkspace workspace(QStringLiteral("/h"), {.loader = held.loader(), .views = nullptr, .storage = &figures});
    int changes = 0;
    QObject::connect(&workspace, &VelkWorkspace::storageChanged, [&changes] { ++changes; });
    workspace.start();
    ASSERT_TRUE(test::runUntil([&] { return workspace.storage().has_value(); }));
    // The build is still held here, so the figures cannot have waited for it.
    EXPECT_TRUE(workspace.building());
    EXPECT_EQ(workspace.storage()->value(QStringLiteral("freeBytes")).toLongLong(), 50);
    EXPECT_EQ(changes, 1) << "the pages were not told of the figures";
    ASSERT_TRUE(test::runUntil([&] { return !held.builds.isEmpty(); }));
    held.release(0);
    ASSERT_TRUE(test::runUntil([&] { return !workspace.building(); }));
}

TEST(VelkWorkspace, TwoRefreshesRaiseTheRevisionTwiceAndEndWithNoBuildPending) {
    HeldBuilds held;
    VelkWorkspace workspace(QStringLiteral("/h"), {.loader = held.loader(), .views = nullptr});
    workspace.startRefresh();
    workspace.startRefresh();
    // The revision counts calls, not finished builds: no build has been released yet.
    EXPECT_EQ(workspace.revision(), 2);
    EXPECT_TRUE(workspace.building());
    ASSERT_TRUE(test::runUntil([&] { return !held.builds.isEmpty(); }));
    // The size is read anew on each pass because releasing one build may let another start.
    for (int i = 0; i < held.builds.size(); ++i)
        held.release(i);
    // A build may also appear only while the event loop runs, so the condition itself releases
    // newcomers; otherwise building() could stay true until the wait gives up.
    ASSERT_TRUE(test::runUntil([&] {
        for (int i = 0; i < held.builds.size(); ++i)
            if (!held.builds[i]->released)
                held.release(i);
        return !workspace.building();
    }));
    EXPECT_TRUE(workspace.hasIndex());
    EXPECT_FALSE(workspace.indexError());
}

TEST(VelkWorkspace, AFailedBuildIsKeptAsATimeoutAndTheOlderIndexStays) {
    HeldBuilds held;
    VelkWorkspace workspace(QStringLiteral("/h"), {.loader = held.loader(), .views = nullptr});
    workspace.startRefresh();
    ASSERT_TRUE(test::runUntil([&] { return held.builds.size() == 1; }));
    held.release(0);
    ASSERT_TRUE(test::runUntil([&] { return workspace.hasIndex(); }));

    workspace.startRefresh();
    ASSERT_TRUE(test::runUntil([&] { return held.builds.size() == 2; }));
    // Makes the loader throw its timedOut exception, which the workspace must report as an error
    // while keeping the index from build 0.
    held.release(1, true);
    ASSERT_TRUE(test::runUntil([&] { return !workspace.building(); }));
    ASSERT_TRUE(workspace.indexError());
    EXPECT_TRUE(workspace.indexError()->timedOut);
    EXPECT_TRUE(workspace.hasIndex());
}

TEST(VelkWorkspace, ForgettingAFolderDropsEverythingSelectedInsideIt) {
    VelkWorkspace workspace(QStringLiteral("/h"), {});
    // "/h/AB" shares its first letters with "/h/A" but is a sibling, so it must survive. The
    // folder is later forgotten with a trailing slash, which must not matter.
    workspace.setSelection({"/h/A", "/h/A/x/y.txt", "/h/AB", "/h/C"});
    int changes = 0;
    // Connected after setSelection(), so only the changes made by forget() are counted.
    QObject::connect(&workspace, &VelkWorkspace::selectionChanged, [&] { ++changes; });
    workspace.forget({"/h/A/"});
    EXPECT_EQ(workspace.selection(), (VelkWorkspace::Paths{"/h/AB", "/h/C"}));
    workspace.forget({"/h/D"});
    EXPECT_EQ(changes, 1) << "nothing removed, nothing published";
}

TEST(VelkWorkspace, PickedItemsAndOpeningTagsAreTakenOnceAndOnlyByTheirFolder) {
    VelkWorkspace workspace(QStringLiteral("/h"), {});
    // The pick is selected at once and also remembered for the folder's next opening.
    workspace.pickInOpening("/h/R", {"/h/R/New"});
    EXPECT_EQ(workspace.selection(), VelkWorkspace::Paths{"/h/R/New"});
    workspace.setSelection({});
    // The first opening brings the cleared pick back and uses it up, so the second one below
    // leaves the selection empty.
    workspace.openedFolder("/h/R");
    EXPECT_EQ(workspace.selection(), VelkWorkspace::Paths{"/h/R/New"});
    workspace.setSelection({});
    workspace.openedFolder("/h/R");
    EXPECT_TRUE(workspace.selection().isEmpty());

    workspace.setOpeningTags("/h/R", {{"/h/R/a.jpg", "tag"}});
    EXPECT_FALSE(workspace.takeOpeningTags("/h/S"));
    EXPECT_FALSE(workspace.takeOpeningTags("/h/R")) << "a wrong take still clears the record";
}

TEST(VelkWorkspace, ABuildThatEndsAfterTheWorkspaceWentIsDropped) {
    HeldBuilds held;
    auto workspace = std::make_unique<VelkWorkspace>(QStringLiteral("/h"), VelkWorkspace::Options{.loader = held.loader(), .views = nullptr});
    workspace->startRefresh();
    ASSERT_TRUE(test::runUntil([&] { return held.builds.size() == 1; }));
    workspace->dispose();
    // Disposing twice must be harmless.
    workspace->dispose();
    workspace.reset();
    // The coroutine resumes after its workspace is destroyed, and its result must be dropped.
    // Draining the events then runs whatever was queued, so a late access would happen inside this
    // test.
    held.release(0);
    test::drainEvents();
}
