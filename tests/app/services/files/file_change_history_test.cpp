// The history of file changes over a real folder: the newest change is reversed first, only
// the last 30 are kept, a reversal never overwrites what took an item's place, and a failed
// undo is not tried again. Changes are made on disk here and recorded as any caller would.
#include "app/core/host/platform_channels.h"
#include "app/services/files/file_change_history.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;
using parvolan::test::await;

namespace {

// A storage root inside the sandbox home (where the desktop Trash lies too) and a host that
// trashes into the desktop's Trash.
class FileChangeHistoryTest : public ::testing::Test {
protected:
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/home/history-XXXXXX")};
    QString root = QDir(dir.path()).canonicalPath();
    toolkit::Messenger messenger;
    toolkit::MethodChannel setAs{messenger.hostEnd(), QStringLiteral("parvolan/set_as")};
    LocalFilesService files{root};
    std::unique_ptr<FileChangeHistory> history = std::make_unique<FileChangeHistory>(root);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PlatformChannels::install(&messenger.libraryEnd());
        setAs.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            QFile file(call.arguments.toMap().value(QStringLiteral("path")).toString());
            result.success(file.moveToTrash() ? QStringLiteral("ok:") + file.fileName()
                                              : QStringLiteral("error:") + file.errorString());
        });
    }
    void TearDown() override {
        history.reset();
        test::drainEvents();
        PlatformChannels::install(nullptr);
    }

    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    void write(const QString& relative, const QByteArray& bytes = "x") {
        QDir().mkpath(QFileInfo(at(relative)).path());
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString& relative) const {
        QFile file(at(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(at(relative)); }
    // Renames on disk and records it, as the window's rename does.
    void renamed(const QString& from, const QString& to) {
        ASSERT_TRUE(QFile::rename(at(from), at(to)));
        history->record({FileChange::Kind::moved, QStringLiteral("Rename"), {}, {qMakePair(at(from), at(to))}});
    }
    std::optional<FileUndo> undo() { return await(history->undoLast()); }
};

TEST_F(FileChangeHistoryTest, EachKindOfChangeComesBackNewestFirst) {
    write("made.txt", "M");
    write("Box/inner.txt", "I");
    write("old.txt", "T");
    const std::optional<QString> inTrash = await(files.trash(at("old.txt")));
    ASSERT_TRUE(inTrash);
    history->record({FileChange::Kind::trashed, QStringLiteral("Move to Trash"), {}, {qMakePair(at("old.txt"), *inTrash)}});
    history->record({FileChange::Kind::made, QStringLiteral("New Folder"), {at("made.txt")}, {}});
    // Two moves in one change go back last first: the box, then the item moved out of it.
    ASSERT_TRUE(QFile::rename(at("Box/inner.txt"), at("inner.txt")));
    ASSERT_TRUE(QFile::rename(at("Box"), at("Crate")));
    history->record({FileChange::Kind::moved, QStringLiteral("Move"), {},
                     {qMakePair(at("Box/inner.txt"), at("inner.txt")), qMakePair(at("Box"), at("Crate"))}});
    int changed = 0;
    QObject::connect(history.get(), &FileChangeHistory::changed, [&changed] { ++changed; });

    EXPECT_EQ(history->nextLabel(), "Move");
    std::optional<FileUndo> undone = undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->label, "Move");
    EXPECT_TRUE(undone->undone);
    EXPECT_EQ(undone->back, (FileChange::Pairs{qMakePair(at("Crate"), at("Box")), qMakePair(at("inner.txt"), at("Box/inner.txt"))}));
    EXPECT_EQ(read("Box/inner.txt"), "I");
    EXPECT_FALSE(exists("Crate") || exists("inner.txt"));
    EXPECT_EQ(changed, 1);

    EXPECT_EQ(history->nextLabel(), "New Folder");
    undone = undo();
    ASSERT_TRUE(undone && undone->undone);
    EXPECT_EQ(undone->gone, QStringList{at("made.txt")});
    EXPECT_FALSE(exists("made.txt"));

    EXPECT_EQ(history->nextLabel(), "Move to Trash");
    undone = undo();
    ASSERT_TRUE(undone && undone->undone);
    EXPECT_EQ(read("old.txt"), "T");
    EXPECT_FALSE(QFileInfo::exists(*inTrash));

    EXPECT_EQ(history->nextLabel(), "");
    EXPECT_EQ(undo(), std::nullopt);
}

// The history's reach (thirty changes back) is held where a person meets it, through the
// workspace's undo: WorkspaceOpsTest.ThirtyOneRenamesUndoThirty.

TEST_F(FileChangeHistoryTest, AnUndoWhoseTargetChangedLosesNothing) {
    write("a.txt", "mine");
    renamed("a.txt", "b.txt");
    write("a.txt", "theirs");
    std::optional<FileUndo> undone = undo();
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->label, "Rename");
    EXPECT_FALSE(undone->undone);
    EXPECT_TRUE(undone->back.isEmpty());
    EXPECT_EQ(read("a.txt"), "theirs");
    EXPECT_EQ(read("b.txt"), "mine");
    EXPECT_EQ(history->nextLabel(), ""); // a failed undo is not tried again

    // The renamed item went away meanwhile: nothing to bring back, nothing else touched.
    renamed("b.txt", "c.txt");
    QFile::rename(at("c.txt"), at("elsewhere.txt"));
    undone = undo();
    ASSERT_TRUE(undone);
    EXPECT_FALSE(undone->undone);
    EXPECT_EQ(read("elsewhere.txt"), "mine");
    EXPECT_EQ(read("a.txt"), "theirs");
}

TEST_F(FileChangeHistoryTest, AnUndoUnderWayCompletesWhenTheHistoryGoes) {
    write("a.txt", "A");
    renamed("a.txt", "b.txt");
    // The reversal has started and waits on its worker when the history goes.
    Task<std::optional<FileUndo>> undoing = history->undoLast();
    history.reset();
    const std::optional<FileUndo> undone = await(std::move(undoing));
    EXPECT_FALSE(history);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->undone);
    EXPECT_EQ(read("a.txt"), "A");
}

} // namespace

namespace {

// The assistant's card reverses its own change, wherever it stands in the history, item by item.
TEST_F(FileChangeHistoryTest, ARecordedChangeIsReversedPastAnItemThatCannotComeBack) {
    write("a.txt", "A");
    write("b.txt", "B");
    ASSERT_TRUE(QDir().mkpath(at("Box")));
    ASSERT_TRUE(QFile::rename(at("a.txt"), at("Box/a.txt")));
    ASSERT_TRUE(QFile::rename(at("b.txt"), at("Box/b.txt")));
    const FileChange moved{FileChange::Kind::moved, QStringLiteral("Move"), {},
                           {qMakePair(at("a.txt"), at("Box/a.txt")), qMakePair(at("b.txt"), at("Box/b.txt"))}};
    history->record(moved);
    write("c.txt", "C");
    renamed("c.txt", "d.txt");
    write("b.txt", "theirs"); // b's place is taken: b stays where it is, a still comes back

    const std::optional<FileUndo> undone = await(history->undoRecorded(moved));
    ASSERT_TRUE(undone);
    EXPECT_FALSE(undone->undone);
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_EQ(read("b.txt"), "theirs");
    EXPECT_EQ(read("Box/b.txt"), "B");
    EXPECT_EQ(history->nextLabel(), "Rename"); // the later change stays for Ctrl+Z
    EXPECT_EQ(await(history->undoRecorded(moved)), std::nullopt);
}

} // namespace
