// The workspace's file operations over a real folder: naming of copies, moves that refuse a
// folder into itself, the freedesktop Trash and undo, with the toasts a user reads. The rules of
// the history undo reverses are tested with it, in tests/app/services/files.
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/workspace/velk_workspace.h"
#include "app/presentation/workspace/velk_workspace_ops.h"
#include "app/services/files/device_clipboard.h"
#include "app/services/files/file_change_history.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace parvolan;
using parvolan::test::await;

namespace {

struct Toast {
    QString message;
    VelkToasts::Tone tone;
    friend bool operator==(const Toast&, const Toast&) = default;
    // gtest prints both sides of a failed comparison through this operator; the tone appears as
    // its number.
    friend std::ostream& operator<<(std::ostream& out, const Toast& t) {
        return out << '"' << t.message.toStdString() << "\" tone " << int(t.tone);
    }
};

using Tone = VelkToasts::Tone;

// A storage root of its own inside the sandbox home (where the desktop Trash lies too), a host
// that trashes with the desktop's Trash and holds a file clipboard, and every toast recorded.
class WorkspaceOpsTest : public ::testing::Test {
protected:
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/home/ops-XXXXXX")};
    // Symbolic links are resolved here so that the paths the operations return compare equal to
    // those built by at().
    QString root = QDir(dir.path()).canonicalPath();
    // Declared before the two channels, which hold its host end, so it outlives them when the
    // fixture is destroyed.
    toolkit::Messenger messenger;
    toolkit::MethodChannel setAs{messenger.hostEnd(), QStringLiteral("parvolan/set_as")};
    toolkit::MethodChannel pasteboard{messenger.hostEnd(), QStringLiteral("parvolan/files")};
    // The file list behind the pasteboard channel: writeFiles replaces it and readFiles returns
    // it. Tests also set it directly, as if another program had changed the desktop clipboard.
    QStringList clipboard;
    QVariant clipboardStamp; // the desktop clipboard's stamp now; null: it cannot be read
    VelkToasts toasts{std::make_unique<QtKitTimer>()};
    std::vector<Toast> shown;
    std::unique_ptr<VelkWorkspace> workspace;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PlatformChannels::install(&messenger.libraryEnd());
        // Treats every call on this channel as a request to trash the file at `path`. After a
        // successful moveToTrash, fileName() is the file's path inside the Trash, so the reply
        // tells where the item went.
        setAs.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            QFile file(call.arguments.toMap().value(QStringLiteral("path")).toString());
            result.success(file.moveToTrash() ? QStringLiteral("ok:") + file.fileName()
                                              : QStringLiteral("error:") + file.errorString());
        });
        pasteboard.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == QLatin1String("writeFiles"))
                clipboard = call.arguments.toMap().value(QStringLiteral("paths")).toStringList();
            result.success(call.method == QLatin1String("readFiles") ? QVariant(clipboard)
                           : call.method == QLatin1String("stamp")   ? clipboardStamp
                                                                      : QVariant());
        });
        toasts.setHasLayer(true);
        QObject::connect(&toasts, &VelkToasts::changed, [this] {
            // The signal can come again without a new toast. The serial tells the two apart, so
            // that such a repeat adds no second entry.
            if (shown.empty() || toasts.serial() != lastSerial)
                shown.push_back({toasts.message(), toasts.tone()});
            lastSerial = toasts.serial();
        });
        // Made last, once the channels answer and the toasts have a layer, so that no operation
        // can run without them.
        workspace = std::make_unique<VelkWorkspace>(root, VelkWorkspace::Options{.loader = noIndex(), .toasts = &toasts});
    }
    void TearDown() override {
        // The workspace goes first, then queued events run while the channels are still installed,
        // and only then is the messenger taken away. In another order, leftover work could reach
        // for a channel that is gone.
        workspace.reset();
        test::drainEvents();
        PlatformChannels::install(nullptr);
    }

    // The index is not what these tests look at: a refresh builds an empty one at once.
    static FileIndexHub::Loader noIndex() {
        return [](int) -> Task<FileIndex> { co_return FileIndex(); };
    }

    // Looked up through the workspace on each call, so the helpers keep working in a test that
    // replaces the workspace. After workspace.reset() it must not be called.
    VelkWorkspaceOps& ops() { return *workspace->ops(); }
    QString at(const QString& relative) const { return root + QLatin1Char('/') + relative; }
    // Makes missing parent folders and replaces what an existing file held. A failed ASSERT ends
    // this helper, not the test.
    void write(const QString& relative, const QByteArray& bytes = "x") {
        QDir().mkpath(QFileInfo(at(relative)).path());
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString& relative) const {
        QFile file(at(relative));
        // The marker keeps a file that cannot be opened distinct from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(at(relative)); }
    // The last toast, taken.
    Toast last() {
        // The toast stays in `shown`, so asking again returns the same one. With none shown the
        // check fails and an empty toast is returned, which avoids reading the back of an empty
        // vector.
        EXPECT_FALSE(shown.empty());
        return shown.empty() ? Toast{} : shown.back();
    }
    QStringList selection() const {
        QStringList list = workspace->selectionList();
        // Sorted so that comparisons do not depend on the order in which the selection gives its
        // paths.
        list.sort();
        return list;
    }

private:
    int lastSerial = -1;
};

TEST_F(WorkspaceOpsTest, PastingTwiceInTheSameFolderNamesCopiesInTurn) {
    write("report.pdf", "R");
    write(".profile", "P");
    await(ops().copyToPasteboardTask({at("report.pdf"), at(".profile")}));
    EXPECT_EQ(last(), (Toast{"Copied 2 items", Tone::Neutral}));

    // "copy" goes before the extension of report.pdf but at the end of .profile, whose leading dot
    // does not start an extension.
    EXPECT_EQ(await(ops().pasteTask(root, false)), (QStringList{at("report copy.pdf"), at(".profile copy")}));
    EXPECT_EQ(last().message, "Copied 2 items to " + VelkHost(root).placeOf(root));
    // The clipboard still names the originals after a paste. This time "report copy.pdf" is taken,
    // so the numbering goes on with 2.
    EXPECT_EQ(await(ops().pasteTask(root, false)), (QStringList{at("report copy 2.pdf"), at(".profile copy 2")}));
    EXPECT_EQ(read("report copy 2.pdf"), "R");
    EXPECT_EQ(ops().undoLabel(), "Copy");

    // Empties the list behind the workspace's back, so the next paste has to ask the clipboard
    // again to notice.
    clipboard.clear();
    EXPECT_TRUE(await(ops().pasteTask(root, false)).isEmpty());
    EXPECT_EQ(last(), (Toast{"Nothing to paste. Copy files first.", Tone::Neutral}));
}

TEST_F(WorkspaceOpsTest, AddedFilesAreCopiedInAndOnlyLocalFilesAreTaken) {
    QTemporaryDir outside;
    QFile far(outside.filePath("far.txt"));
    ASSERT_TRUE(test::writeFile(far.fileName(), "F"));
    write("near.txt", "N");
    // The web address is passed over without an error, which is why the toast counts two items.
    // Dest does not exist yet and is made by the operation.
    const QList<QUrl> picked{QUrl::fromLocalFile(outside.filePath("far.txt")), QUrl("https://example.invalid/x.txt"),
                             QUrl::fromLocalFile(at("near.txt"))};
    EXPECT_EQ(await(ops().addFilesTask(picked, at("Dest"))), (QStringList{at("Dest/far.txt"), at("Dest/near.txt")}));
    EXPECT_EQ(last(), (Toast{"Copied 2 items to " + VelkHost(root).placeOf(at("Dest")), Tone::Success}));
    EXPECT_EQ(read("Dest/far.txt"), "F");
    EXPECT_TRUE(far.exists());
    EXPECT_TRUE(exists("near.txt")); // copied, never moved
    EXPECT_EQ(ops().undoLabel(), "Copy");

    // Nothing usable picked: nothing happens and nothing is said.
    const size_t toastsBefore = shown.size();
    EXPECT_TRUE(await(ops().addFilesTask({QUrl("https://example.invalid/y.txt")}, at("Dest"))).isEmpty());
    EXPECT_TRUE(await(ops().addFilesTask({}, at("Dest"))).isEmpty());
    EXPECT_EQ(shown.size(), toastsBefore);
}

namespace {

// Items held from a device, copied when the desktop clipboard's stamp was `copiedAt`.
struct HeldDeviceItems : DeviceClipboard {
    bool held = true;
    std::optional<qint64> copiedAt;
    QList<std::pair<QString, bool>> pulls;
    bool holds() const override { return held; }
    std::optional<qint64> stamp() const override { return copiedAt; }
    // Writes no file; the returned name alone tells the test that the items came from the device.
    // The parameters are taken by value because a coroutine keeps its own copies of those, while a
    // reference could outlive what it refers to.
    Task<std::optional<QStringList>> pull(QString folder, bool move) override {
        pulls.append({folder, move});
        co_return QStringList{folder + QStringLiteral("/from-device.txt")};
    }
    void clear() override { held = false; }
};

} // namespace

TEST_F(WorkspaceOpsTest, PasteTakesADevicesItemsUntilTheDesktopClipboardChanges) {
    write("local.txt");
    clipboard = QStringList{at("local.txt")};
    auto device = std::make_shared<HeldDeviceItems>();
    device->copiedAt = 7;
    workspace->setDeviceClipboard(device);
    // The device's items give way only when the stamp can be read, differs from the device's 7,
    // and the desktop clipboard holds files. So 7 and a null stamp both keep the device, 8 with
    // files takes the local copy, and 8 without files falls back to the device.
    const struct {
        const char* name;
        QVariant marker;
        bool desktopFiles;
        bool fromDevice;
    } cases[] = {
        {"unchanged since the device's copy", 7, true, true},
        {"the stamp cannot be read", QVariant(), true, true},
        {"files copied here since", 8, true, false},
        {"changed, but to no files", 8, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The records of earlier rows would otherwise add up and spoil the count below.
        device->pulls.clear();
        clipboardStamp = c.marker;
        clipboard = c.desktopFiles ? QStringList{at("local.txt")} : QStringList();
        const QStringList made = await(ops().pasteTask(at("Here"), false));
        EXPECT_EQ(device->pulls.size(), c.fromDevice ? 1 : 0);
        if (c.fromDevice) {
            EXPECT_EQ(made, QStringList{at("Here/from-device.txt")});
            EXPECT_EQ(device->pulls.first(), std::make_pair(at("Here"), false));
        } else {
            // A single row pastes the local file, so its name is still free in Here and gets no
            // number.
            EXPECT_EQ(made, QStringList{at("Here/local.txt")});
        }
    }

    // Copying local files lets go of the device's items.
    await(ops().copyToPasteboardTask({at("local.txt")}));
    EXPECT_FALSE(device->held);
    // Both sources are empty now. Had the device's items still been held, this paste would have
    // pulled them instead of reporting nothing.
    clipboard.clear();
    EXPECT_TRUE(await(ops().pasteTask(at("Here"), false)).isEmpty());
    EXPECT_EQ(last(), (Toast{"Nothing to paste. Copy files first.", Tone::Neutral}));
}

TEST_F(WorkspaceOpsTest, CopyAndMoveReportWhatHappened) {
    QTemporaryDir outside;
    const QString place = VelkHost(root).placeOf(at("Dest"));
    // Rows differ in what stands in the way. b.txt from the root meets another b.txt in Dest and
    // becomes "b 2.txt", without the "copy" that a paste into the file's own folder adds. Box
    // cannot go into Box/Inner, but c.txt beside it still moves, hence "1 of 2" and a warning. A
    // move from outside the root turns into a copy and is labelled so for undo.
    const struct {
        const char* name;
        QStringList sources; // relative to the root, or absolute
        QString destination;
        bool move;
        QStringList created; // relative, in order
        Toast toast;
        QString undo;
    } cases[] = {
        {"move into a new folder", {"a.txt"}, "Dest", true, {"Dest/a.txt"}, {"Moved a.txt to " + place, Tone::Success}, "Move"},
        {"move where it is", {"Dest/b.txt"}, "Dest", true, {}, {"b.txt is already in " + place, Tone::Neutral}, ""},
        {"two where they are", {"Dest/b.txt", "Dest/c.txt"}, "Dest", true, {}, {"2 items are already in " + place, Tone::Neutral}, ""},
        {"copy beside a same name", {"b.txt"}, "Dest", false, {"Dest/b 2.txt"}, {"Copied b.txt to " + place, Tone::Success}, "Copy"},
        {"a folder into itself, the rest moves",
         {"Box", "c.txt"}, "Box/Inner", true, {"Box/Inner/c.txt"},
         {"Moved 1 of 2. Box can\u2019t go inside itself", Tone::Warning}, "Move"},
        {"from outside the storage, a move copies",
         {outside.path() + "/far.txt"}, "Dest", true, {"Dest/far.txt"}, {"Copied far.txt to " + place, Tone::Success}, "Copy"},
        {"a missing item", {"gone.txt"}, "Dest", false, {}, {"No such file or directory", Tone::Warning}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the same files, because earlier rows move some away and the end of
        // the loop removes Dest and Box. Each file holds its own name as content.
        for (const char* name : {"a.txt", "b.txt", "c.txt", "Dest/b.txt", "Dest/c.txt", "Box/Inner/keep.txt"})
            write(name, name);
        QFile::remove(at("gone.txt"));
        QFile out(outside.filePath("far.txt"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.close();
        QStringList sources;
        for (const QString& s : c.sources)
            sources << (s.startsWith('/') ? s : at(s));

        QStringList created;
        for (const QString& s : c.created)
            created << at(s);
        EXPECT_EQ(await(ops().copyIntoTask(sources, at(c.destination), c.move)), created);
        EXPECT_EQ(last(), c.toast);
        // An empty value means the row changes nothing. The label is then not compared, since it
        // may still show the change of an earlier row.
        if (!c.undo.isEmpty()) {
            EXPECT_EQ(ops().undoLabel(), c.undo);
        }
        // Checked after each row, above all for the one where Box is refused: its contents must
        // still be in place.
        EXPECT_TRUE(exists("Box/Inner/keep.txt"));
        QDir(at("Dest")).removeRecursively();
        QDir(at("Box")).removeRecursively();
    }
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("far.txt"))); // copied, never moved from outside
}

TEST_F(WorkspaceOpsTest, TrashAndUndoBringItemsBackFromTheDesktopTrash) {
    write("one.txt", "1");
    write("two.txt", "2");
    write("Docs/three.txt", "3");
    // keep.txt is never written, as the selection is only a set of paths here. Trashing must take
    // out one.txt and Docs and leave the path it did not touch.
    workspace->setSelection({at("one.txt"), at("Docs"), at("keep.txt")});
    await(ops().trashTask({at("one.txt"), at("two.txt"), at("Docs")}));
    EXPECT_EQ(last(), (Toast{"Moved 3 items to Trash", Tone::Success}));
    EXPECT_FALSE(exists("one.txt") || exists("two.txt") || exists("Docs"));
    EXPECT_EQ(selection(), QStringList{at("keep.txt")});
    // The freedesktop Trash keeps one note per trashed item in its info folder, saying where the
    // item came from.
    const QString notes = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/info";
    // Counted after the trashing, so it includes these three notes; undo has to bring it down by
    // exactly 3. A difference is used because other tests may have left notes of their own.
    const int notesBefore = int(QDir(notes).entryList(QDir::Files).size());

    await(ops().undoTask());
    EXPECT_EQ(last(), (Toast{"Undid Move to Trash", Tone::Neutral}));
    EXPECT_EQ(read("one.txt"), "1");
    EXPECT_EQ(read("two.txt"), "2");
    EXPECT_EQ(read("Docs/three.txt"), "3");
    EXPECT_EQ(QDir(notes).entryList(QDir::Files).size(), notesBefore - 3); // no ghosts left in the Trash

    // The three items were trashed as one change, so a single undo brought them all back and this
    // one finds nothing.
    await(ops().undoTask());
    EXPECT_EQ(last(), (Toast{"Nothing to undo", Tone::Neutral}));

    await(ops().trashTask({at("one.txt"), at("missing.txt")}));
    EXPECT_EQ(last().tone, Tone::Warning);
    EXPECT_FALSE(exists("one.txt")); // one failing item does not stop the others
}

// The history is the window's and everyone else's: a change another caller recorded is the
// next Undo reverses, with the window's words, and the label follows it at once.
TEST_F(WorkspaceOpsTest, AChangeRecordedByAnotherCallerIsUndoneByTheWindowsUndo) {
    FileChangeHistory shared(root);
    // Replaces the fixture's workspace with one that uses the history above, so changes recorded
    // by the window and those recorded directly end up in one list.
    workspace = std::make_unique<VelkWorkspace>(
        root, VelkWorkspace::Options{.loader = noIndex(), .toasts = &toasts, .history = &shared});
    write("a.txt", "mine");
    ASSERT_EQ(await(ops().renameTask(at("a.txt"), "b.txt")), at("b.txt"));
    // Made after the rename, so the count of 1 below belongs to the outside record alone.
    QSignalSpy label(&ops(), &VelkWorkspaceOps::undoLabelChanged);
    // Another caller moved the file on, and says so.
    ASSERT_TRUE(QFile::rename(at("b.txt"), at("Moved.txt")));
    // The file was already moved on disk; recording only describes it, as pairs of old and new
    // path. Undo goes from the second of a pair back to the first.
    shared.record({FileChange::Kind::moved, QStringLiteral("Move"), {}, {qMakePair(at("b.txt"), at("Moved.txt"))}});
    EXPECT_EQ(label.count(), 1);
    EXPECT_EQ(ops().undoLabel(), "Move");
    workspace->setSelection({at("Moved.txt")});

    await(ops().undoTask());
    EXPECT_EQ(last(), (Toast{"Undid Move", Tone::Neutral}));
    EXPECT_EQ(read("b.txt"), "mine");
    // The selection held Moved.txt, and undoing the move carried it over to the restored path.
    EXPECT_EQ(selection(), QStringList{at("b.txt")});
    EXPECT_EQ(ops().undoLabel(), "Rename"); // the window's own change is next

    // A change of another caller whose target changed since: the window says it could not.
    ASSERT_TRUE(QFile::rename(at("b.txt"), at("c.txt")));
    shared.record({FileChange::Kind::moved, QStringLiteral("Rename"), {}, {qMakePair(at("b.txt"), at("c.txt"))}});
    // Another file now occupies the old name, so moving c.txt back would overwrite it. Undo has to
    // give up and leave both files as they are.
    write("b.txt", "theirs");
    await(ops().undoTask());
    EXPECT_EQ(last(), (Toast{"Could not undo Rename", Tone::Warning}));
    EXPECT_EQ(read("b.txt"), "theirs");
    EXPECT_EQ(read("c.txt"), "mine");
}

TEST_F(WorkspaceOpsTest, ThirtyOneRenamesUndoThirty) {
    write("f0.txt", "same");
    // Rename i takes f(i-1).txt to f(i).txt, so the file ends up as f31.txt with 31 changes made.
    for (int i = 1; i <= 31; ++i)
        ASSERT_EQ(await(ops().renameTask(at(QStringLiteral("f%1.txt").arg(i - 1)), QStringLiteral("f%1.txt").arg(i))),
                  at(QStringLiteral("f%1.txt").arg(i)));
    workspace->setSelection({at("f31.txt")});
    // Thirty steps lead from f31.txt back to f1.txt. The step from f0.txt to f1.txt was the oldest
    // and is no longer remembered, so the label is empty afterwards.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(ops().undoLabel(), "Rename");
        await(ops().undoTask());
        ASSERT_EQ(last(), (Toast{"Undid Rename", Tone::Neutral}));
    }
    EXPECT_EQ(ops().undoLabel(), "");
    await(ops().undoTask());
    EXPECT_EQ(last(), (Toast{"Nothing to undo", Tone::Neutral}));
    EXPECT_EQ(read("f1.txt"), "same"); // the oldest rename is beyond reach
    EXPECT_EQ(selection(), QStringList{at("f1.txt")}); // the selection followed every step back
}

TEST_F(WorkspaceOpsTest, RenameDuplicateAndNewFolder) {
    write("x.txt", "X");
    write("Sub/y.txt", "Y");
    workspace->setSelection({at("Sub/y.txt")});
    EXPECT_EQ(await(ops().renameTask(at("Sub"), "Renamed")), at("Renamed"));
    // Renaming a folder rewrites the selected path of an item inside it, though that item was not
    // renamed itself.
    EXPECT_EQ(selection(), QStringList{at("Renamed/y.txt")});
    EXPECT_EQ(await(ops().renameTask(at("x.txt"), "x.txt")), std::nullopt); // unchanged: nothing remembered
    EXPECT_EQ(ops().undoLabel(), "Rename");

    // Both refusals are tried through a rename and through a new folder, which must answer with
    // the same toast and return nothing.
    const struct {
        QString name;
        Toast toast;
    } refusals[] = {
        {"Renamed", {"An item with this name already exists", Tone::Danger}},
        {"a/b", {"Use a name without slashes or control characters", Tone::Danger}},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(await(ops().renameTask(at("x.txt"), r.name)), std::nullopt);
        EXPECT_EQ(last(), r.toast);
        EXPECT_EQ(await(ops().newFolderTask(root, r.name)), std::nullopt);
        EXPECT_EQ(last(), r.toast);
    }

    // The missing item is left out and the ones on either side are still duplicated, in the order
    // given. The toast reports the failure rather than the two successes.
    EXPECT_EQ(await(ops().duplicateTask({at("x.txt"), at("missing"), at("Renamed")})),
              (QStringList{at("x copy.txt"), at("Renamed copy")}));
    EXPECT_EQ(last(), (Toast{"No such file or directory", Tone::Warning}));
    EXPECT_EQ(read("Renamed copy/y.txt"), "Y");

    // The folders Received and Deep are made on the way, and the blanks around the name are
    // trimmed.
    EXPECT_EQ(await(ops().newFolderTask(at("Received/Deep"), "  Fresh  ")), at("Received/Deep/Fresh"));
    EXPECT_EQ(last(), (Toast{"Folder created", Tone::Success}));
    // Trimming leaves no name at all, so nothing is made and the result is empty.
    EXPECT_EQ(await(ops().newFolderTask(root, "   ")), std::nullopt);
    EXPECT_EQ(ops().undoLabel(), "New Folder");
    // Undo walks back through the changes newest first: it removes Fresh, then in one step both
    // duplicates, while the originals stay.
    await(ops().undoTask());
    EXPECT_FALSE(exists("Received/Deep/Fresh"));
    EXPECT_EQ(ops().undoLabel(), "Duplicate");
    await(ops().undoTask());
    EXPECT_FALSE(exists("x copy.txt") || exists("Renamed copy"));
    EXPECT_TRUE(exists("x.txt") && exists("Renamed/y.txt"));
}

TEST_F(WorkspaceOpsTest, OperationsRunOneAfterAnother) {
    write("a.txt", "A");
    // Queued at once: the undo must see the rename, the copy the renamed name.
    auto renamed = ops().renameTask(at("a.txt"), "b.txt");
    // b.txt does not exist when this is asked for; the copy succeeds only if the rename has
    // finished before it starts.
    auto copied = ops().copyIntoTask({at("b.txt")}, at("Dest"), false);
    auto undone = ops().undoTask();
    EXPECT_EQ(await(std::move(renamed)), at("b.txt"));
    EXPECT_EQ(await(std::move(copied)), QStringList{at("Dest/b.txt")});
    await(std::move(undone));
    EXPECT_FALSE(exists("Dest/b.txt")); // the copy was the newest change
    // The undo took back just the copy, so the rename is now the newest change left.
    EXPECT_EQ(ops().undoLabel(), "Rename");
}

TEST_F(WorkspaceOpsTest, WorkQueuedBeforeTheWorkspaceGoesStillCompletes) {
    write("a.txt", "A");
    auto renamed = ops().renameTask(at("a.txt"), "b.txt");
    // Destroyed before the rename is awaited, so the task has to keep alive whatever it still
    // needs. From here on the test uses the task and the disk, as ops() has no workspace to go
    // through.
    workspace.reset();
    EXPECT_EQ(await(std::move(renamed)), at("b.txt"));
    EXPECT_EQ(read("b.txt"), "A");
}

} // namespace
