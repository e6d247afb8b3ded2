// The changing side of the local file service on the real disk: free names, renames (the
// case-only one included), moves and copies that never replace what appeared at their target,
// the desktop Trash through a stand-in host, and the application's own trash records.
#include "app/core/host/platform_channels.h"
#include "app/services/files/local_files_changes.h"
#include "app/services/files/local_files_service.h"
#include "app/services/files/local_item_moves.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <optional>
#include <vector>

namespace parvolan {
namespace {

using test::await;

// Turns a QString into something a gtest message can stream.
std::string text(const QString& s) {
    return s.toStdString();
}

// Makes the parent folders as needed and replaces what the file held. A failed ASSERT leaves only
// this helper, not the test that called it.
void write(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << text(path);
    file.write(bytes);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // The marker tells a file that cannot be opened from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool present(const QString& path) {
    // exists() follows links and answers false for a dangling one, so the link itself is asked
    // about as well.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The sentence of the FileSystemException the task ends with, or a marker when it succeeds.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    try {
        // Runs the task to its end. An exception of another type is not caught here and fails the
        // test.
        await(std::move(task));
    } catch (const FileSystemException& e) {
        return e.message();
    }
    return QStringLiteral("<succeeded>");
}

// Gives each test a service rooted in its own temporary folder and notes every change the service
// announces. Tests act through files() and then compare the whole of `m_hook`, so a missing
// announcement and an extra one both show.
class LocalChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        // The temporary path may itself run through a link; the canonical form lets the expected
        // paths be compared as plain text.
        m_root = QFileInfo(m_tmp.path()).canonicalFilePath();
        m_files.emplace(m_root);
        // The callback captures the fixture, so the token must be dropped before the fixture goes;
        // TearDown does that first.
        m_watch = LocalFilesService::watchLocalChanges([this](const LocalFilesService::LocalChange& change) {
            m_hook.push_back(change.gone);
            m_now.push_back(change.now);
        });
    }
    void TearDown() override {
        m_watch.reset();
        // The seam and the installed channel are set through static calls and refer to locals of
        // the test body, so both are cleared before another test runs.
        localchanges::setTargetSeamForTesting({});
        PlatformChannels::install(nullptr);
    }

    // An empty relative path gives the root followed by a slash, which the transfer cases use to
    // name the root.
    QString at(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }
    const LocalFilesService& files() const { return *m_files; }

    // Declared first and so destroyed last: the folder is removed after the service and the watch
    // are gone.
    QTemporaryDir m_tmp;
    QString m_root;
    std::optional<LocalFilesService> m_files;
    // The path each change took away, in order, or nullopt when nothing left its place, as with a
    // copy or a new file.
    std::vector<std::optional<QString>> m_hook;
    // Where the item went, at the same index as its entry in `m_hook`.
    std::vector<std::optional<QString>> m_now;
    std::shared_ptr<void> m_watch;
};

// --- Free names ---------------------------------------------------------------------------------------

TEST_F(LocalChangesTest, UnusedNameFollowsTheFreeNameRule) {
    // Plain names are numbered from 2, before the last extension. Copy names always gain " copy",
    // even when the plain name is free: a.txt in an empty folder gives "a copy.txt", and the
    // number follows only when that is taken too.
    const struct {
        const char* name;
        bool copy;
        std::vector<const char*> existing;
        const char* expected;
    } cases[] = {
        {"a.txt", false, {}, "a.txt"},
        {"a.txt", false, {"a.txt"}, "a 2.txt"},
        {"a.txt", false, {"a.txt", "a 2.txt"}, "a 3.txt"},
        {"a.txt", true, {}, "a copy.txt"},
        {"a.txt", true, {"a copy.txt", "a copy 2.txt"}, "a copy 3.txt"},
        {".profile", false, {".profile"}, ".profile 2"}, // a leading dot starts no extension
        {".profile", true, {}, ".profile copy"},
        {"README", false, {"README"}, "README 2"},
        {"README", true, {"README copy"}, "README copy 2"},
        {"archive.tar.gz", false, {"archive.tar.gz"}, "archive.tar 2.gz"},
    };
    for (const auto& c : cases) {
        // Each case gets a folder of its own, with the X's replaced by letters that make it
        // unique, so names from one case do not count in the next.
        QTemporaryDir folder(m_root + QStringLiteral("/case-XXXXXX"));
        for (const char* name : c.existing)
            write(folder.path() + QLatin1Char('/') + QLatin1String(name));
        EXPECT_EQ(LocalFilesService::unusedName(folder.path(), QString::fromUtf8(c.name), c.copy),
                  folder.path() + QLatin1Char('/') + QLatin1String(c.expected))
            << c.name;
    }
}

TEST_F(LocalChangesTest, UnusedNameFollowsLinks) {
    write(at("real.txt"));
    ASSERT_TRUE(QFile::link(at("real.txt"), at("link.txt")));
    ASSERT_TRUE(QFile::link(at("nowhere.txt"), at("dangling.txt")));
    // The link resolves to an existing file, so its name counts as taken.
    EXPECT_EQ(LocalFilesService::unusedName(m_root, QStringLiteral("link.txt")), at("link 2.txt"));
    // This check follows the link and finds nothing, so the name counts as free. Creating under
    // such a name is still refused, as the test on creating folders and text files shows.
    EXPECT_EQ(LocalFilesService::unusedName(m_root, QStringLiteral("dangling.txt")), at("dangling.txt"));
}

TEST_F(LocalChangesTest, PlaceCopiesBesideItselfUnderCopyNamesAndMovesUnderFreeNames) {
    write(at("a.txt"), "original");
    // Each round meets the copies made by the rounds before, so the same call gives three
    // different names.
    for (const char* expected : {"a copy.txt", "a copy 2.txt", "a copy 3.txt"})
        EXPECT_EQ(await(files().place(at("a.txt"), m_root, false)), at(QString::fromUtf8(expected)));
    EXPECT_EQ(contents(at("a copy 3.txt")), "original");

    write(at("other/a.txt"), "moved");
    // The original a.txt still holds the plain name in the root, so the moved file becomes number
    // 2.
    EXPECT_EQ(await(files().place(at("other/a.txt"), m_root, true)), at("a 2.txt"));
    EXPECT_EQ(contents(at("a 2.txt")), "moved");
    EXPECT_FALSE(present(at("other/a.txt")));

    // Copy naming on request, into another folder.
    write(at("other/b.txt"));
    // a.txt was moved out of "other" above, so the plain name is free there; the last argument
    // alone asks for the copy name.
    EXPECT_EQ(await(files().place(at("a.txt"), at("other"), false, true)), at("other/a copy.txt"));

    // A move into the folder the item is already in changes nothing.
    EXPECT_EQ(await(files().place(at("a.txt"), m_root, true)), at("a.txt"));

    // Three copies, one move and one copy on request. The move into the item's own folder
    // announced nothing, so there is no sixth entry.
    const std::vector<std::optional<QString>> expectedHook{std::nullopt, std::nullopt, std::nullopt,
                                                           at("other/a.txt"), std::nullopt};
    EXPECT_EQ(m_hook, expectedHook);
    // Only a move says where the item went.
    const std::vector<std::optional<QString>> expectedNow{std::nullopt, std::nullopt, std::nullopt, at("a 2.txt"),
                                                          std::nullopt};
    EXPECT_EQ(m_now, expectedNow);
}

// --- Creating -------------------------------------------------------------------------------------------

TEST_F(LocalChangesTest, CreatesFoldersAndTextFilesOnlyUnderFreeNames) {
    // Spaces around the name are trimmed before the folder is made.
    await(files().createFolder(m_root, QStringLiteral("  Projects ")));
    EXPECT_TRUE(QFileInfo(at("Projects")).isDir());
    EXPECT_EQ(failureOf(files().createFolder(m_root, QStringLiteral("Projects"))),
              QStringLiteral("An item with this name already exists"));

    EXPECT_EQ(await(files().createTextFile(at("Projects"), QStringLiteral("notes.txt"), QStringLiteral("héllo"))),
              at("Projects/notes.txt"));
    EXPECT_EQ(contents(at("Projects/notes.txt")), QStringLiteral("héllo").toUtf8());
    EXPECT_EQ(failureOf(files().createTextFile(at("Projects"), QStringLiteral("notes.txt"), QStringLiteral("new"))),
              QStringLiteral("An item with this name already exists"));
    // The refused call left the earlier text as it was.
    EXPECT_EQ(contents(at("Projects/notes.txt")), QStringLiteral("héllo").toUtf8());

    // A dangling link holds its name too: nothing is made through it.
    ASSERT_TRUE(QFile::link(at("nowhere"), at("dangling")));
    EXPECT_EQ(failureOf(files().createFolder(m_root, QStringLiteral("dangling"))),
              QStringLiteral("An item with this name already exists"));
    EXPECT_EQ(failureOf(files().createTextFile(m_root, QStringLiteral("dangling"), QStringLiteral("x"))),
              QStringLiteral("An item with this name already exists"));
    // Creating through the link would have made its target, so the target must still be missing.
    EXPECT_FALSE(present(at("nowhere")));

    EXPECT_EQ(failureOf(files().createFolder(m_root, QStringLiteral("a/b"))),
              QStringLiteral("Use a name without slashes or control characters"));
    // One entry for the folder and one for the text file; the five refused calls announced
    // nothing.
    const std::vector<std::optional<QString>> expectedHook{std::nullopt, std::nullopt};
    EXPECT_EQ(m_hook, expectedHook);
}

// --- Renaming ---------------------------------------------------------------------------------------------

TEST_F(LocalChangesTest, RenameAnswersTheNewPathOrRefuses) {
    write(at("report.txt"), "r");
    write(at("taken.txt"), "t");

    // Trimming gives back the present name, so the path is answered as it is.
    EXPECT_EQ(await(files().rename(at("report.txt"), QStringLiteral(" report.txt "))), at("report.txt"));
    EXPECT_TRUE(m_hook.empty()); // nothing was done

    EXPECT_EQ(failureOf(files().rename(at("report.txt"), QStringLiteral("taken.txt"))),
              QStringLiteral("An item with this name already exists"));
    EXPECT_EQ(contents(at("taken.txt")), "t");
    EXPECT_EQ(failureOf(files().rename(m_root, QStringLiteral("other"))), QStringLiteral("Storage cannot be renamed"));
    EXPECT_TRUE(m_hook.empty());

    // On a case-sensitive disk a case-only rename with no such name yet is a plain rename.
    EXPECT_EQ(await(files().rename(at("report.txt"), QStringLiteral("Report.txt"))), at("Report.txt"));
    EXPECT_EQ(contents(at("Report.txt")), "r");
    // Holds only where names that differ in case are different files; elsewhere the new file would
    // be found under the old name as well.
    EXPECT_FALSE(present(at("report.txt")));
    EXPECT_EQ(m_hook, std::vector<std::optional<QString>>{at("report.txt")});
    EXPECT_EQ(m_now, std::vector<std::optional<QString>>{at("Report.txt")});
}

// Every watcher hears each change while it holds its token, and none after dropping it.
TEST_F(LocalChangesTest, EachWatcherHearsChangesUntilItLetsGo) {
    write(at("a.txt"), "a");
    std::vector<LocalFilesService::LocalChange> heard;
    std::shared_ptr<void> second = LocalFilesService::watchLocalChanges(
        [&heard](const LocalFilesService::LocalChange& change) { heard.push_back(change); });
    await(files().rename(at("a.txt"), QStringLiteral("b.txt")));
    // Letting go between the two renames means the second one must not reach `heard`.
    second.reset();
    await(files().rename(at("b.txt"), QStringLiteral("c.txt")));

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].gone, at("a.txt"));
    EXPECT_EQ(heard[0].now, at("b.txt"));
    // The fixture's own watcher heard both, so dropping one token leaves the others in place.
    EXPECT_EQ(m_hook, (std::vector<std::optional<QString>>{at("a.txt"), at("b.txt")}));
}

// A hard link stands in for the alias a case-insensitive disk shows: the same item under a name
// that differs only in case. Such a disk drops the alias when the item leaves its name; the seam
// plays that part before the second step.
TEST_F(LocalChangesTest, CaseOnlyRenameOfTheSameItemGoesThroughATemporaryName) {
    write(at("report.txt"), "r");
    // Both names now lead to the same inode, which is how the service can tell the same item from
    // another one that holds the name.
    ASSERT_EQ(::link(QFile::encodeName(at("report.txt")).constData(), QFile::encodeName(at("Report.txt")).constData()), 0);
    QStringList steps;
    localchanges::setTargetSeamForTesting([&](const QString& from, const QString& to) {
        // The seam runs before each step with its source and target, so `steps` records the route
        // the item takes.
        steps << QFileInfo(from).fileName() + QStringLiteral(" -> ") + QFileInfo(to).fileName();
        // By this step the item is already under its temporary name, so unlinking the alias
        // removes a name and not the data.
        if (to == at("Report.txt"))
            ::unlink(QFile::encodeName(to).constData());
    });

    EXPECT_EQ(await(files().rename(at("report.txt"), QStringLiteral("Report.txt"))), at("Report.txt"));

    ASSERT_EQ(steps.size(), 2);
    // The temporary name lies in front of the new one: a dot, the old name, another dot and at
    // least 16 digits.
    EXPECT_TRUE(steps[0].contains(QRegularExpression(QStringLiteral("^report\\.txt -> \\.report\\.txt\\.\\d{16,}$"))))
        << text(steps[0]);
    EXPECT_TRUE(steps[1].endsWith(QLatin1String(" -> Report.txt"))) << text(steps[1]);
    EXPECT_EQ(contents(at("Report.txt")), "r");
    // Hidden entries are listed too, so a temporary name left behind would show.
    EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Report.txt")});
    // Two steps on disk are announced as one change, under the name the item had at the start.
    EXPECT_EQ(m_hook, std::vector<std::optional<QString>>{at("report.txt")});
}

TEST_F(LocalChangesTest, CaseOnlyRenameRollsBackWhenTheSecondStepFails) {
    // Without the seam the alias stays, so the second step finds the name taken.
    write(at("report.txt"), "r");
    // The alias stays for the whole test. The first step gives report.txt its temporary name, the
    // second finds Report.txt taken, and the item has to go back to report.txt.
    ASSERT_EQ(::link(QFile::encodeName(at("report.txt")).constData(), QFile::encodeName(at("Report.txt")).constData()), 0);

    EXPECT_EQ(failureOf(files().rename(at("report.txt"), QStringLiteral("Report.txt"))),
              QStringLiteral("An item with this name already exists"));
    EXPECT_EQ(contents(at("report.txt")), "r");
    // Both names are there again and no temporary one is left. The sort regards case, so the
    // capital R comes first.
    EXPECT_EQ(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("Report.txt"), QStringLiteral("report.txt")}));
    // A rename that was undone is not announced, although the item left its name for a moment.
    EXPECT_TRUE(m_hook.empty());
}

// --- Moving and copying -------------------------------------------------------------------------------

TEST_F(LocalChangesTest, TransferRefusesTheRootTheItemItselfAndItsInsidesAndTakenNames) {
    QDir().mkpath(at("A/sub"));
    // A file named A inside B makes that name taken for the last case.
    write(at("B/A"));
    // The empty path is the root, which holds every destination, so it is refused like a folder
    // put into itself or into its own subfolder.
    const struct {
        const char* path;
        const char* destination;
        const char* sentence;
    } cases[] = {
        {"A", "A", "Choose a destination outside this folder"},
        {"A", "A/sub", "Choose a destination outside this folder"},
        {"", "A", "Choose a destination outside this folder"},
        {"A", "B", "Destination already has an item with this name"},
    };
    for (const auto& c : cases) {
        for (const bool move : {true, false}) {
            EXPECT_EQ(failureOf(files().transfer(at(QString::fromUtf8(c.path)), at(QString::fromUtf8(c.destination)), move)),
                      QString::fromUtf8(c.sentence))
                << c.path << " into " << c.destination << (move ? " (move)" : " (copy)");
            // place() gives the same refusals for these destinations. The taken name is left out
            // because place() would pick another name there and succeed.
            if (QByteArray(c.sentence).startsWith("Choose")) {
                EXPECT_EQ(failureOf(files().place(at(QString::fromUtf8(c.path)), at(QString::fromUtf8(c.destination)), move)),
                          QString::fromUtf8(c.sentence));
            }
        }
    }
    EXPECT_EQ(contents(at("B/A")), "x");
    EXPECT_TRUE(QFileInfo(at("A/sub")).isDir());
    EXPECT_TRUE(m_hook.empty());
}

TEST_F(LocalChangesTest, TransferMovesOrCopiesUnderTheItemsName) {
    write(at("docs/a.txt"), "a");
    QDir().mkpath(at("dest"));

    await(files().transfer(at("docs/a.txt"), at("dest"), false));
    EXPECT_EQ(contents(at("dest/a.txt")), "a");
    EXPECT_EQ(contents(at("docs/a.txt")), "a");

    // The folder moves beside the a.txt copied before, and its own a.txt goes along inside it.
    await(files().transfer(at("docs"), at("dest"), true));
    EXPECT_EQ(contents(at("dest/docs/a.txt")), "a");
    EXPECT_FALSE(present(at("docs")));

    // The copy took nothing away. The folder's move is one entry with the folder's path, not one
    // for each file in it.
    const std::vector<std::optional<QString>> expectedHook{std::nullopt, at("docs")};
    EXPECT_EQ(m_hook, expectedHook);
}

TEST_F(LocalChangesTest, CopyOfAFolderCopiesItsTreeAndSkipsLinks) {
    write(at("A/x.txt"), "x");
    write(at("A/.hidden"), "h");
    write(at("A/sub/deeper/y.txt"), "y");
    QDir().mkpath(at("A/empty"));
    // One link to a file and one, deeper down, to a folder, so skipping is checked for both kinds
    // and below the top level.
    ASSERT_TRUE(QFile::link(at("A/x.txt"), at("A/file-link")));
    ASSERT_TRUE(QFile::link(at("A/sub"), at("A/sub/folder-link")));
    QDir().mkpath(at("B"));

    await(files().transfer(at("A"), at("B"), false));

    EXPECT_EQ(contents(at("B/A/x.txt")), "x");
    EXPECT_EQ(contents(at("B/A/.hidden")), "h");
    EXPECT_EQ(contents(at("B/A/sub/deeper/y.txt")), "y");
    EXPECT_TRUE(QFileInfo(at("B/A/empty")).isDir());
    // present() also sees dangling links, so this rules out a copied link as well as a copied
    // file.
    EXPECT_FALSE(present(at("B/A/file-link")));
    EXPECT_FALSE(present(at("B/A/sub/folder-link")));
    EXPECT_EQ(contents(at("A/x.txt")), "x");
    // The whole tree is one announcement.
    EXPECT_EQ(m_hook, std::vector<std::optional<QString>>{std::nullopt});
}

TEST_F(LocalChangesTest, CopyThroughALinkIntoTheItemNeverCopiesTheCopy) {
    write(at("A/x.txt"), "x");
    QDir().mkpath(at("A/inner"));
    // By its path way-in lies beside A, but it leads into A/inner, so comparing path text would
    // not show that the destination is inside the item.
    ASSERT_TRUE(QFile::link(at("A/inner"), at("way-in")));

    await(files().transfer(at("A"), at("way-in"), false));

    EXPECT_EQ(contents(at("A/inner/A/x.txt")), "x");
    // The inner folder was copied as part of A.
    EXPECT_TRUE(QFileInfo(at("A/inner/A/inner")).isDir());
    // The new copy lies in A/inner, which is itself being copied. Walking into it would nest
    // A/inner/A again and again, so the copied inner folder must not hold an A.
    EXPECT_FALSE(present(at("A/inner/A/inner/A")));
}

// An item that appears at the target between the check and the change is never replaced.
TEST_F(LocalChangesTest, AnItemAppearingAtTheTargetIsNeverReplaced) {
    for (const bool folder : {false, true}) {
        for (const bool move : {false, true}) {
            const QString label = QStringLiteral("%1 %2").arg(QLatin1String(folder ? "folder" : "file"), QLatin1String(move ? "move" : "copy"));
            // Clears what the round before left, or its files would decide this one.
            QDir(at("src")).removeRecursively();
            QDir(at("dest")).removeRecursively();
            if (folder)
                write(at("src/item/inside.txt"), "mine");
            else
                write(at("src/item"), "mine");
            QDir().mkpath(at("dest"));
            // Plays another program that takes the name after the service has checked it and
            // before the change is made. It writes a plain file even when a folder is moved, and
            // only while the name is free.
            localchanges::setTargetSeamForTesting([&](const QString&, const QString& to) {
                if (to == at("dest/item") && !present(to))
                    write(to, "theirs");
            });

            // transfer() keeps the item's own name, so with that name gone it can only refuse.
            EXPECT_EQ(failureOf(files().transfer(at("src/item"), at("dest"), move)),
                      QStringLiteral("Destination already has an item with this name"))
                << text(label);
            EXPECT_EQ(contents(at("dest/item")), "theirs") << text(label);
            // The source must survive a refused move as well as a refused copy.
            EXPECT_TRUE(present(at("src/item"))) << text(label);

            // `place` takes the next free name instead.
            QFile::remove(at("dest/item"));
            // The name is free again when place() starts, the seam takes it once more, and place()
            // goes on to "item 2", which the seam leaves alone.
            EXPECT_EQ(await(files().place(at("src/item"), at("dest"), move)), at("dest/item 2")) << text(label);
            EXPECT_EQ(contents(at("dest/item")), "theirs") << text(label);
            EXPECT_EQ(contents(folder ? at("dest/item 2/inside.txt") : at("dest/item 2")), "mine") << text(label);
        }
    }
}

TEST_F(LocalChangesTest, FileSystemErrorsReachTheCallerUnchanged) {
    write(at("src/file"), "mine");
    write(at("src/folder/inside.txt"), "mine");
    for (const char* name : {"file", "folder"}) {
        // Made again for each name, because the seam removes it.
        QDir().mkpath(at("dest"));
        // The destination disappears just before the copy is made.
        localchanges::setTargetSeamForTesting([&](const QString&, const QString&) { QDir(at("dest")).removeRecursively(); });
        // The sentence is the system's own text for ENOENT and not one of the service's, so the
        // disk's reason reaches the caller.
        EXPECT_EQ(failureOf(files().transfer(at("src/") + QLatin1String(name), at("dest"), false)),
                  QString::fromLocal8Bit(std::strerror(ENOENT)))
            << name;
    }
    // These are copies, so the sources stay even though the destination went away.
    EXPECT_EQ(contents(at("src/file")), "mine");
    EXPECT_EQ(contents(at("src/folder/inside.txt")), "mine");
    EXPECT_TRUE(m_hook.empty());
}

// A folder in memory (/dev/shm): another file system than the test's own files are on, so the
// kernel will not copy between them by itself. None when it is missing or the same one.
std::optional<QString> otherFileSystem(const QTemporaryDir& memory, const QString& root) {
    struct stat inMemory {};
    struct stat onDisk {};
    // The first test comes before the stat calls, so the path is used only when the folder was
    // really made. Two paths with equal st_dev are on the same file system and give nullopt.
    if (!memory.isValid() || ::stat(QFile::encodeName(memory.path()).constData(), &inMemory) != 0 ||
        ::stat(QFile::encodeName(root).constData(), &onDisk) != 0 || inMemory.st_dev == onDisk.st_dev)
        return std::nullopt;
    // The path is good only as long as the caller keeps its QTemporaryDir, which deletes the
    // folder when it is destroyed.
    return memory.path();
}

TEST_F(LocalChangesTest, AFileFromAnotherFileSystemArrivesWhole) {
    QTemporaryDir memory(QStringLiteral("/dev/shm/parvolan-test-XXXXXX"));
    const std::optional<QString> other = otherFileSystem(memory, m_root);
    if (!other)
        GTEST_SKIP() << "no /dev/shm on another file system than " << text(m_root);
    // Several rounds of the copy's buffer, so a loop that stops early or starts over shows.
    const QByteArray bytes = test::pattern(3 * 1024 * 1024 + 123);
    write(*other + QStringLiteral("/photo.raw"), bytes);
    QDir().mkpath(at("dest"));

    EXPECT_EQ(itemmoves::copyIn(m_root, *other + QStringLiteral("/photo.raw"), at("dest")), at("dest/photo.raw"));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of data.
    EXPECT_TRUE(contents(at("dest/photo.raw")) == bytes) << contents(at("dest/photo.raw")).size() << " bytes arrived";
}

// The disk refusing more bytes part-way (played by the process's file size limit) ends the copy
// with its error, and nothing stays under the target's name: neither by the in-kernel copy nor
// by the reads and writes a copy from another file system takes.
TEST_F(LocalChangesTest, ACopyStoppedPartWayLeavesNoPartialFile) {
    QTemporaryDir memory(QStringLiteral("/dev/shm/parvolan-test-XXXXXX"));
    // The source on the same disk is always tried; the one in memory joins when /dev/shm is on
    // another file system.
    QStringList sources{at("src/movie.mkv")};
    if (const std::optional<QString> other = otherFileSystem(memory, m_root))
        sources << *other + QStringLiteral("/movie.mkv");
    // Written before the limit is set, since the limit would stop these writes as well.
    for (const QString& source : std::as_const(sources))
        write(source, test::pattern(1024 * 1024));
    QDir().mkpath(at("dest"));

    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process. With it ignored, a write past the limit fails with
    // EFBIG instead, which the copy can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes down, to 65,536 bytes against sources of 1,048,576. The hard limit
    // stays as it was, so the old soft limit can be put back later.
    const struct rlimit small {64 * 1024, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are gathered here and checked after the limit and the signal handler are restored,
    // so no check runs, or leaves the test, under the small limit.
    std::vector<int> errors;
    for (const QString& source : std::as_const(sources)) {
        try {
            // The last argument is false for a copy, so the source has to stay.
            localchanges::placeNoReplace(source, at("dest/movie.mkv"), false);
            errors.push_back(0);
        } catch (const FileSystemException& e) {
            errors.push_back(e.osError());
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);

    // One EFBIG for each source; a 0 would mean that a copy got through.
    EXPECT_EQ(errors, std::vector<int>(sources.size(), EFBIG));
    // Hidden entries count too, so a partial file under a dotted name would also be found.
    EXPECT_EQ(QDir(at("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    for (const QString& source : std::as_const(sources))
        EXPECT_TRUE(contents(source) == test::pattern(1024 * 1024)) << text(source);
}

// --- The desktop Trash through the host --------------------------------------------------------------

TEST_F(LocalChangesTest, TrashAnswersAsTheHostSays) {
    // Both ends of the messenger are in this test: the service asks through the library end, and
    // the handler below answers at the host end.
    toolkit::Messenger messenger;
    toolkit::MethodChannel host(messenger.hostEnd(), QStringLiteral("parvolan/set_as"));
    PlatformChannels::install(&messenger.libraryEnd());
    // The host here only answers and moves nothing, so this one file serves every case.
    write(at("doomed.txt"));

    // "ok" succeeds, and text after "ok:" is the place in the Trash. Text after "error:" becomes
    // the sentence, without the space in front of it. An empty error, an empty answer and no value
    // at all fall back to the general sentence.
    const struct {
        QVariant answer;
        std::optional<QString> location;
        const char* failure; // nullptr: succeeds
    } cases[] = {
        {QStringLiteral("ok"), std::nullopt, nullptr},
        {QStringLiteral("ok:/x"), QStringLiteral("/x"), nullptr},
        {QStringLiteral("error: Permission denied"), std::nullopt, "Permission denied"},
        {QStringLiteral("error:"), std::nullopt, "Could not move this to the Trash"},
        {QStringLiteral(""), std::nullopt, "Could not move this to the Trash"},
        {QVariant(), std::nullopt, "Could not move this to the Trash"},
    };
    for (const auto& c : cases) {
        QVariantMap received;
        // Holds references to this round's locals, so it is replaced in each round and removed
        // after the loop.
        host.setMethodCallHandler([&](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            received = QVariantMap{{QStringLiteral("method"), call.method}, {QStringLiteral("arguments"), call.arguments}};
            result.success(c.answer);
        });
        m_hook.clear();
        const QString label = c.answer.toString();
        if (c.failure) {
            // A refused trash throws and announces nothing; in the other branch the item's path is
            // announced as gone.
            EXPECT_EQ(failureOf(files().trash(at("doomed.txt"))), QString::fromUtf8(c.failure)) << text(label);
            EXPECT_TRUE(m_hook.empty()) << text(label);
        } else {
            EXPECT_EQ(await(files().trash(at("doomed.txt"))), c.location) << text(label);
            EXPECT_EQ(m_hook, std::vector<std::optional<QString>>{at("doomed.txt")}) << text(label);
        }
        // The whole message is compared, so an extra argument or a changed key would fail.
        const QVariantMap expected{{QStringLiteral("method"), QStringLiteral("trash")},
                                   {QStringLiteral("arguments"), QVariantMap{{QStringLiteral("path"), at("doomed.txt")}}}};
        EXPECT_EQ(received, expected) << text(label);
    }

    // With no handler nobody answers the call, which gives the same sentence as an empty answer.
    host.setMethodCallHandler({});
    EXPECT_EQ(failureOf(files().trash(at("doomed.txt"))), QStringLiteral("Could not move this to the Trash"));
    // The root is refused with a sentence of its own.
    EXPECT_EQ(failureOf(files().trash(m_root)), QStringLiteral("Storage cannot be deleted"));
}

// --- The own trash ---------------------------------------------------------------------------------------

class OwnTrashTest : public LocalChangesTest {
protected:
    // A record is a JSON file named by its id in the trash's hidden records folder. The bytes are
    // written as given, so a test can also plant a broken one.
    void record(const QString& id, const QByteArray& json) { write(at(".ParvolanTrash/.records/") + id + ".json", json); }

    // A trashed item and its record; answers the item's place in the trash.
    QString trashed(const QString& id, const QString& original) {
        const QString target = at(".ParvolanTrash/") + id + QStringLiteral("-item");
        // The item's content is its id, which lets a test recognise it after it has been restored.
        write(target, id.toUtf8());
        record(id, QJsonDocument(QJsonObject{{"target", target}, {"source", original}}).toJson());
        return target;
    }
};

TEST_F(OwnTrashTest, ListsGoodRecordsAndLeavesOutBrokenOnes) {
    // A missing trash folder gives an empty list and no error.
    EXPECT_TRUE(await(files().trashItems()).isEmpty()); // no trash folder at all

    trashed(QStringLiteral("1"), at("Documents/one.txt"));
    trashed(QStringLiteral("5"), at("two.txt"));
    // Record 2 is no JSON, 3 has no source, and 4 names a target outside the trash. Each must be
    // passed over without hiding the good ones.
    record(QStringLiteral("2"), "{not json");
    record(QStringLiteral("3"), QJsonDocument(QJsonObject{{"target", at(".ParvolanTrash/1-item")}}).toJson());
    record(QStringLiteral("4"), QJsonDocument(QJsonObject{{"target", "/etc/hostname"}, {"source", at("x")}}).toJson());
    // The target would lie in the trash but does not exist.
    record(QStringLiteral("6"),
           QJsonDocument(QJsonObject{{"target", at(".ParvolanTrash/gone")}, {"source", at("y")}}).toJson());
    // A folder under a record's name cannot be read as one.
    QDir().mkpath(at(".ParvolanTrash/.records/7.json"));

    QVariantList items = await(files().trashItems());
    // The order in which records are found is not part of what is checked, so both lists are put
    // in order of id.
    std::sort(items.begin(), items.end(),
              [](const QVariant& a, const QVariant& b) { return a.toMap()["id"].toString() < b.toMap()["id"].toString(); });
    // The name and path come from the place the item had before, not from its name in the trash,
    // such as "1-item".
    const QVariantList expected{
        QVariantMap{{"id", "1"}, {"name", "one.txt"}, {"path", at("Documents/one.txt")}},
        QVariantMap{{"id", "5"}, {"name", "two.txt"}, {"path", at("two.txt")}},
    };
    EXPECT_EQ(items, expected);
}

TEST_F(OwnTrashTest, RestorePutsTheItemBackUnlessItsPlaceIsTaken) {
    // An id with a letter, an empty id and a record that cannot be read all end with the same
    // sentence.
    EXPECT_EQ(failureOf(files().restoreTrash(QStringLiteral("12a"))), QStringLiteral("Invalid trash item"));
    EXPECT_EQ(failureOf(files().restoreTrash(QString())), QStringLiteral("Invalid trash item"));
    record(QStringLiteral("2"), "{not json");
    EXPECT_EQ(failureOf(files().restoreTrash(QStringLiteral("2"))), QStringLiteral("Invalid trash item"));

    const QString inTrash = trashed(QStringLiteral("8"), at("Documents/one.txt"));
    // A newer file now stands where the item came from.
    write(at("Documents/one.txt"), "new");
    EXPECT_EQ(failureOf(files().restoreTrash(QStringLiteral("8"))),
              QStringLiteral("A file already exists at the original location"));
    EXPECT_EQ(contents(at("Documents/one.txt")), "new");
    // After the refusal the item and its record are both still there, which is what lets the
    // second try below succeed.
    EXPECT_TRUE(present(inTrash));
    EXPECT_TRUE(present(at(".ParvolanTrash/.records/8.json")));
    EXPECT_TRUE(m_hook.empty());

    QFile::remove(at("Documents/one.txt"));
    await(files().restoreTrash(QStringLiteral("8")));
    // "8" is the content trashed() gave the item, so this is the item itself and not the newer
    // file.
    EXPECT_EQ(contents(at("Documents/one.txt")), "8");
    EXPECT_FALSE(present(inTrash));
    // The record goes with the item.
    EXPECT_FALSE(present(at(".ParvolanTrash/.records/8.json")));
    // One entry for the restore that worked, with nullopt because no listed item lost its place.
    EXPECT_EQ(m_hook, std::vector<std::optional<QString>>{std::nullopt});
}

} // namespace
} // namespace parvolan
