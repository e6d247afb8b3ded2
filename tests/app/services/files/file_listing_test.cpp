// Listings and tree walks of the local file service against real folders: what is left out
// (private names, links, the home "Library", bulky and package folders), what a refused path
// does, and the 20,000-file cap.
#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/services/files/file_index.h"
#include "app/services/files/local_files_listing.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace parvolan {
namespace {

using test::await;

void makeFile(const QString& path, QByteArray content = "x", qint64 mtimeSecs = 0) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    if (mtimeSecs) {
        const struct timespec times[2] = {{mtimeSecs, 0}, {mtimeSecs, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

void makeLink(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// The storage root is also HOME here, as it is in the application.
class FileListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = m_tmp.path() + QStringLiteral("/home");
        m_outside = m_tmp.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(m_root));
        ASSERT_TRUE(QDir().mkpath(m_outside));
        m_savedHome = qgetenv("HOME");
        // A trailing slash and a "." step: the home folder is compared in normalised form.
        qputenv("HOME", (m_root + QStringLiteral("/./")).toLocal8Bit());
    }
    void TearDown() override { qputenv("HOME", m_savedHome); }

    QString at(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    QStringList relative(const LocalEntries& entries) const {
        QStringList paths;
        for (const LocalEntry& entry : entries)
            paths.append(entry.path.mid(m_root.size() + 1));
        paths.sort();
        return paths;
    }

    QTemporaryDir m_tmp;
    QString m_root;
    QString m_outside;
    QByteArray m_savedHome;
};

TEST_F(FileListingTest, ListingLeavesOutPrivateNamesLinksAndOnlyTheHomeLibrary) {
    makeFile(at(QStringLiteral(".hidden")));
    makeFile(at(QStringLiteral("a.txt")), "hello", 1'700'000'000);
    makeFile(at(QStringLiteral("Library/prefs.plist")));
    makeFile(at(QStringLiteral("Docs/Library/kept.txt")));
    makeFile(at(QStringLiteral("Docs/.git/HEAD")));
    makeFile(at(QStringLiteral("Docs/B.TXT")));
    makeFile(m_outside + QStringLiteral("/secret.txt"));
    makeLink(at(QStringLiteral("a.txt")), at(QStringLiteral("link.txt")));
    makeLink(at(QStringLiteral("Docs")), at(QStringLiteral("Docs link")));
    makeLink(at(QStringLiteral("gone")), at(QStringLiteral("dangling")));
    makeLink(m_outside, at(QStringLiteral("Docs/outside link")));

    const LocalFilesService service(m_root);
    const struct {
        const char* folder;
        QStringList names;
    } cases[] = {
        {"", {QStringLiteral("Docs"), QStringLiteral("a.txt")}},
        {"Docs", {QStringLiteral("Docs/B.TXT"), QStringLiteral("Docs/Library")}},
        {"Docs/Library", {QStringLiteral("Docs/Library/kept.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = *c.folder ? at(QLatin1String(c.folder)) : m_root;
        EXPECT_EQ(relative(await(service.list(folder))), c.names);
    }

    // A bounded listing counts only what it keeps: the root holds seven names, two of them shown.
    const struct {
        int limit;
        qsizetype kept;
        bool cut;
    } bounds[] = {{2, 2, false}, {3, 2, false}, {1, 1, true}, {0, 0, true}};
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.limit);
        const LocalListing listing = LocalFilesListing::listFolder(m_root, b.limit, LocalFilesListing::normalisedHome());
        EXPECT_EQ(listing.entries.size(), b.kept);
        EXPECT_EQ(listing.cut, b.cut);
    }

    // The entry's own facts come from the item's status.
    const LocalEntries top = await(service.list(m_root));
    const auto file = std::find_if(top.begin(), top.end(), [](const LocalEntry& e) { return e.name == "a.txt"; });
    ASSERT_NE(file, top.end());
    EXPECT_EQ(*file, LocalEntry::make(at(QStringLiteral("a.txt")), false, 5,
                                      QDateTime::fromSecsSinceEpoch(1'700'000'000)));
    const auto folder = std::find_if(top.begin(), top.end(), [](const LocalEntry& e) { return e.name == "Docs"; });
    ASSERT_NE(folder, top.end());
    EXPECT_TRUE(folder->isDirectory);
}

TEST_F(FileListingTest, WalkedEntriesHoldTheSameFactsAsEntriesMadeFromTheirPaths) {
    // A walk derives each name from the path it builds; names in capitals and outside ASCII
    // must come out as LocalEntry::make makes them, and stay so once the path is let go.
    const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("Ünïcode Ä.JPG"), QStringLiteral("NOEXT"),
                               QString::fromUtf8("\xf0\x9f\x98\x80 smile.Md")};
    for (const QString& name : names)
        makeFile(at(QStringLiteral("Deep/er/") + name), "hello", 1'700'000'000);
    const LocalFilesService service(m_root);
    LocalEntries walked = await(service.index());
    ASSERT_EQ(walked.size(), names.size());
    for (LocalEntry& entry : walked) {
        SCOPED_TRACE(entry.path.toStdString());
        const LocalEntry expected =
            LocalEntry::make(entry.path, false, 5, QDateTime::fromSecsSinceEpoch(1'700'000'000));
        EXPECT_EQ(entry, expected);
        entry.path = QString();
        EXPECT_EQ(entry.name, expected.name);
        EXPECT_EQ(entry.lowerName, expected.lowerName);
    }
}

TEST_F(FileListingTest, WalkedPathsOfOneFolderStayStringsOfTheirOwn) {
    // The paths of one folder are made side by side; each must still end where it ends, and a
    // change to one must leave its neighbours as they were, even once it is the last one left.
    const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
    for (const QString& name : names)
        makeFile(at(QStringLiteral("Same/") + name));
    const LocalFilesService service(m_root);
    LocalEntries walked = await(service.index());
    std::sort(walked.begin(), walked.end(), [](const LocalEntry& a, const LocalEntry& b) { return a.path < b.path; });
    ASSERT_EQ(walked.size(), names.size());
    for (const LocalEntry& entry : walked)
        EXPECT_EQ(entry.path.utf16()[entry.path.size()], 0) << entry.path.toStdString();

    walked[0].path.append(QStringLiteral("-and-a-good-deal-longer"));
    walked[1].name[0] = QLatin1Char('B');
    EXPECT_EQ(walked[1].path, at(QStringLiteral("Same/b.txt")));
    EXPECT_EQ(walked[2].path, at(QStringLiteral("Same/c.txt")));
    EXPECT_EQ(walked[2].name, QStringLiteral("c.txt"));

    LocalEntry last = walked[2];
    walked.clear();
    last.name = last.lowerName = QString();
    last.path.append(QStringLiteral("-kept"));
    EXPECT_EQ(last.path, at(QStringLiteral("Same/c.txt-kept")));
}

TEST_F(FileListingTest, RefusedAndUnreadablePathsFailBeforeAnyListing) {
    makeFile(at(QStringLiteral("a.txt")));
    makeLink(m_outside, at(QStringLiteral("away")));
    const LocalFilesService service(m_root);
    const struct {
        const char* name;
        QString path;
        const char* sentence; // empty: the system's own sentence
    } cases[] = {
        {"outside the root", m_outside, "This location is outside your storage"},
        {"a link that leads out", at(QStringLiteral("away")), "This shortcut leads outside your storage"},
        {"a file, not a folder", at(QStringLiteral("a.txt")), ""},
        {"missing", at(QStringLiteral("nothing")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            await(service.list(c.path));
            ADD_FAILURE() << "listed";
        } catch (const FileSystemException& e) {
            if (*c.sentence)
                EXPECT_EQ(e.message(), QLatin1String(c.sentence));
            else
                EXPECT_NE(e.osError(), 0);
        }
    }
    // A storage root that is gone is refused like any other path.
    const LocalFilesService gone(at(QStringLiteral("nothing")));
    EXPECT_THROW(await(gone.index()), FileSystemException);
    EXPECT_THROW(await(gone.buildIndex()), FileSystemException);
}

TEST_F(FileListingTest, WalksEnterOnlyFoldersThatMayHoldUserDocuments) {
    const QStringList walked = {
        QStringLiteral("top.txt"),
        QStringLiteral("Docs/Library/kept.txt"),
        QStringLiteral("Docs/app/inside.txt"),
        QStringLiteral("Docs/v1.2/notes.md"),
        QStringLiteral("Docs/Deep/er/still.txt"),
        QStringLiteral("Docs/Library.app.d/x.txt"),
    };
    const QStringList skipped = {
        QStringLiteral(".config/settings.ini"),
        QStringLiteral("Library/prefs.plist"),
        QStringLiteral("Docs/.git/HEAD"),
        QStringLiteral("Docs/.app/hidden.txt"),
        QStringLiteral("Docs/Photos.app/Contents/x.txt"),
        QStringLiteral("Docs/Project.xcodeproj/project.pbxproj"),
        QStringLiteral("Docs/Tool.FRAMEWORK/lib.so"),
        QStringLiteral("Docs/Images.photoslibrary/a.jpg"),
        QStringLiteral("Code/node_modules/left/index.js"),
        QStringLiteral("Code/Pods/Lib/a.m"),
        QStringLiteral("Code/Android/app/build.gradle"),
    };
    for (const QString& path : walked + skipped)
        makeFile(at(path));
    makeFile(m_outside + QStringLiteral("/secret.txt"));
    makeLink(m_outside, at(QStringLiteral("Docs/outside link")));
    makeLink(at(QStringLiteral("Docs/Deep")), at(QStringLiteral("Deep link")));
    makeLink(at(QStringLiteral("top.txt")), at(QStringLiteral("top link.txt")));

    const LocalFilesService service(m_root);
    QStringList expected = walked;
    expected.sort();
    EXPECT_EQ(relative(await(service.index())), expected);
    const FileIndex index = await(service.buildIndex());
    EXPECT_EQ(relative(index.collection(std::nullopt, false)), expected);

    // The skip rules on their own, as other parts of the system ask them.
    const QString home = LocalFilesListing::normalisedHome();
    EXPECT_EQ(home, m_root);
    EXPECT_TRUE(LocalFilesListing::skipIndex(m_root, QStringLiteral("Library"), home));
    EXPECT_FALSE(LocalFilesListing::skipIndex(at(QStringLiteral("Docs")), QStringLiteral("Library"), home));
    EXPECT_TRUE(LocalFilesListing::skipIndex(m_root, QStringLiteral("Movie.imovielibrary"), home));
    EXPECT_FALSE(LocalFilesListing::skipIndex(m_root, QStringLiteral("app"), home));
}

TEST_F(FileListingTest, IndexWithinTakesFoldersAndFilesAndLeavesOutLinks) {
    makeFile(at(QStringLiteral("A/one.txt")));
    makeFile(at(QStringLiteral("A/.hidden.txt")));
    makeFile(at(QStringLiteral("A/Sub/two.txt")));
    makeFile(at(QStringLiteral("B/three.txt")));
    makeFile(at(QStringLiteral("loose.pdf")));
    makeFile(at(QStringLiteral(".private.txt")));
    makeLink(at(QStringLiteral("A")), at(QStringLiteral("A link")));
    makeLink(at(QStringLiteral("loose.pdf")), at(QStringLiteral("loose link.pdf")));

    const LocalFilesService service(m_root);
    const LocalEntries entries = await(service.indexWithin(
        {at(QStringLiteral("A")), at(QStringLiteral("loose.pdf")), at(QStringLiteral("A link")),
         at(QStringLiteral("loose link.pdf")), at(QStringLiteral(".private.txt"))}));
    // A private file named on its own is taken: only walks leave private names out.
    EXPECT_EQ(relative(entries), (QStringList{QStringLiteral(".private.txt"), QStringLiteral("A/Sub/two.txt"),
                                              QStringLiteral("A/one.txt"), QStringLiteral("loose.pdf")}));
    EXPECT_THROW(await(service.indexWithin({at(QStringLiteral("B")), m_outside})), FileSystemException);
}

// The index of a walk is made from the files' names and statuses, its entries straight in name
// order; it must hold what the index of the walk's entries holds. Names that differ only in
// case or lower to another length, characters outside ASCII and the basic plane, long common
// starts, the download folders' rules and a large ".ts" file; enough files to be built in parts
// on several threads, and limits that end inside a folder.
TEST_F(FileListingTest, BuildIndexHoldsWhatTheIndexOfItsWalkedEntriesHolds) {
    const QStringList folders = {QString(), QStringLiteral("Downloads/"), QStringLiteral("Download/Parvolan/"),
                                 QStringLiteral("Downloads/Parvolan/deeper/"), QStringLiteral("DOWNLOADS/"),
                                 QStringLiteral("a/deeper/")};
    const QStringList names = {
        QStringLiteral("photo001.jpg"), QStringLiteral("Photo001.JPG"), QStringLiteral("photo001.jpg.txt"),
        QStringLiteral("IMG_20230415_120000.heic"), QStringLiteral("img_20230415_120000.HEIC"),
        QStringLiteral("IMG_20230415_120001.heic"), QStringLiteral("main.cpp"), QStringLiteral("Makefile"),
        QStringLiteral("clip.MP4"), QStringLiteral("a"), QStringLiteral("ab"), QString::fromUtf8("\xef\xbc\xa1.png"),
        QString::fromUtf8("\xf0\x9f\x98\x80.png"), QString::fromUtf8("\xc4\xb0stanbul.txt"),
        QString::fromUtf8("\xc3\x89T\xc3\x89.txt"), QString::fromUtf8("stra\xc3\x9f" "e.MD")};
    // Two parts need 32,768 files or more.
    constexpr int kCopies = 345;
    for (int copy = 0; copy < kCopies; ++copy) {
        for (const QString& folder : folders) {
            const QString base = at(folder + QStringLiteral("set%1").arg(copy));
            ASSERT_TRUE(QDir().mkpath(base));
            for (const QString& name : names) {
                const int fd = ::open(QFile::encodeName(base + QLatin1Char('/') + name).constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ::close(fd);
            }
        }
    }
    makeFile(at(QStringLiteral("small.ts")), "x", 1'700'000'000);
    QFile big(at(QStringLiteral("big.ts")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(600 * 1024));
    big.close();

    const LocalFilesService service(m_root);
    const QString home = LocalFilesListing::normalisedHome();
    for (const int limit : {40'000, LocalFilesService::kIndexLimit, 20'123, 7}) {
        SCOPED_TRACE(limit);
        const FileIndex index = await(service.buildIndex(limit));
        const FileIndex expected = FileIndex::build(m_root, LocalFilesListing::walk(m_root, limit, home));
        ASSERT_EQ(index.length(), std::min(limit, kCopies * int(folders.size() * names.size()) + 2));
        for (const bool newestFirst : {false, true}) {
            EXPECT_EQ(index.collection(std::nullopt, newestFirst), expected.collection(std::nullopt, newestFirst));
            for (const QString& name : LocalCollections::names()) {
                SCOPED_TRACE(name.toStdString());
                EXPECT_EQ(index.collection(name, newestFirst), expected.collection(name, newestFirst));
            }
        }
        EXPECT_EQ(index.totalBytes(), expected.totalBytes());
        EXPECT_EQ(index.mediaCount(), expected.mediaCount());
    }
}

// One tree of 24,000 files for every test of the cap.
class FileWalkCapTest : public FileListingTest {
protected:
    void SetUp() override {
        FileListingTest::SetUp();
        for (const char* folder : {"A", "B"}) {
            const QString base = at(QLatin1String(folder));
            ASSERT_TRUE(QDir().mkpath(base));
            for (int i = 0; i < 12'000; ++i) {
                QFile file(base + QStringLiteral("/f%1.txt").arg(i));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        makeFile(at(QStringLiteral("single.txt")));
    }
};

TEST_F(FileWalkCapTest, EveryWalkStopsAtTheLimit) {
    const LocalFilesService service(m_root);
    EXPECT_EQ(await(service.index()).size(), LocalFilesService::kIndexLimit);
    EXPECT_EQ(await(service.buildIndex()).length(), LocalFilesService::kIndexLimit);
    EXPECT_EQ(await(service.buildIndex(7)).length(), 7);
    EXPECT_EQ(await(service.buildIndex(30'000)).length(), 24'001);

    // The limit counts across the named paths, in their order: all of A, the file, then B
    // with the room that is left.
    const LocalEntries within =
        await(service.indexWithin({at(QStringLiteral("A")), at(QStringLiteral("single.txt")), at(QStringLiteral("B"))}));
    ASSERT_EQ(within.size(), LocalFilesService::kIndexLimit);
    EXPECT_EQ(within.at(12'000).path, at(QStringLiteral("single.txt")));
    EXPECT_EQ(std::count_if(within.begin(), within.end(),
                            [&](const LocalEntry& e) { return e.path.startsWith(at(QStringLiteral("B/"))); }),
              7'999);
}

TEST_F(FileWalkCapTest, LargeFoldersKeepTheFileSystemsOrder) {
    // Statuses of large folders are read on several threads; the answer keeps the folder's own
    // order all the same.
    const QString folder = at(QStringLiteral("A"));
    const QStringList onDisk = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
    const LocalFilesService service(m_root);
    QStringList listed;
    for (const LocalEntry& entry : await(service.list(folder)))
        listed.append(entry.name);
    EXPECT_EQ(listed, onDisk);

    // Stopped at a bound: the first entries in the same order, and a sign that more exist.
    const QString home = LocalFilesListing::normalisedHome();
    const LocalListing first = LocalFilesListing::listFolder(folder, 1000, home);
    EXPECT_TRUE(first.cut);
    QStringList firstNames;
    for (const LocalEntry& entry : first.entries)
        firstNames.append(entry.name);
    EXPECT_EQ(firstNames, onDisk.mid(0, 1000));
    const LocalListing whole = LocalFilesListing::listFolder(folder, 12'000, home);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.entries.size(), 12'000);

    QStringList walked;
    for (const LocalEntry& entry : await(service.indexWithin({folder})))
        walked.append(entry.name);
    EXPECT_EQ(walked, onDisk);
}

TEST_F(FileWalkCapTest, ListingsFinishWhenTheyHoldEveryDiskThread) {
    // Each listing runs on a thread of the shared disk pool and hands its status reads to the
    // same pool. With more listings than threads, no thread is free for those reads: a listing
    // must then read them itself rather than wait for a thread that never comes.
    const QString folder = at(QStringLiteral("A"));
    const LocalFilesService service(m_root);
    const int listings = ioPool().maxThreadCount() * 2;
    int finished = 0;
    for (int i = 0; i < listings; ++i) {
        startDetached([](LocalFilesService files, QString path, int& done) -> Task<void> {
            const LocalEntries entries = co_await files.list(path);
            if (entries.size() == 12'000)
                ++done;
        }(service, folder, finished), QStringLiteral("test"));
    }
    EXPECT_TRUE(test::runUntil([&] { return finished == listings; }, 60'000));
}

// A tree whose folders mix files and subfolders, of very different sizes, so that folders later
// in the walk's order are read before earlier ones end.
class FileWalkOrderTest : public FileListingTest {
protected:
    void SetUp() override {
        FileListingTest::SetUp();
        makeFiles(QStringLiteral("top"), 3);
        makeFiles(QStringLiteral("Big"), 1'500);
        makeFiles(QStringLiteral("Big/Inner"), 40);
        for (int folder = 0; folder < 12; ++folder) {
            const QString name = QStringLiteral("Small%1").arg(folder);
            makeFiles(name, folder % 4);
            makeFiles(name + QStringLiteral("/Deeper/Deepest"), 5);
        }
        makeFiles(QStringLiteral("Mixed"), 300);
        for (int folder = 0; folder < 6; ++folder)
            makeFiles(QStringLiteral("Mixed/Sub%1").arg(folder), 30 * folder);
    }

    void makeFiles(const QString& folder, int count) {
        for (int i = 0; i < count; ++i)
            makeFile(at(folder + QStringLiteral("/%1-%2.txt").arg(folder.section(QLatin1Char('/'), -1)).arg(i)));
    }

    // The files under `folder` in the order a walk promises: each folder's items in the file
    // system's own order, with a subfolder's files in the place of the subfolder.
    static QStringList inWalkOrder(const QString& folder) {
        QStringList files;
        DIR* const dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return files;
        while (const dirent* child = ::readdir(dir)) {
            if (child->d_name[0] == '.')
                continue;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(child->d_name);
            struct stat status;
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            if (S_ISREG(status.st_mode))
                files.append(path);
            else if (S_ISDIR(status.st_mode))
                files.append(inWalkOrder(path));
        }
        ::closedir(dir);
        return files;
    }

    static QStringList pathsOf(const LocalEntries& entries) {
        QStringList paths;
        for (const LocalEntry& entry : entries)
            paths.append(entry.path);
        return paths;
    }
};

TEST_F(FileWalkOrderTest, WalksKeepTheDepthFirstOrderAndTheFirstFilesUpToTheLimit) {
    // Folders are read side by side; the answer is the same as one thread reading them in turn.
    const QString home = LocalFilesListing::normalisedHome();
    const QStringList expected = inWalkOrder(m_root);
    const int total = int(expected.size());
    ASSERT_GT(total, 2'000);
    for (const int limit : {1, 2, 7, 256, 257, 1'000, total - 1, total, total + 10}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(pathsOf(LocalFilesListing::walk(m_root, limit, home)), expected.mid(0, limit));
    }

    // Named paths in their given order, a file among them, with the limit counting across them.
    const QString mixed = at(QStringLiteral("Mixed"));
    const QString big = at(QStringLiteral("Big"));
    const QString file = at(QStringLiteral("top/top-1.txt"));
    const QStringList within = inWalkOrder(mixed) + QStringList{file} + inWalkOrder(big);
    for (const qsizetype limit : {qsizetype(5), inWalkOrder(mixed).size() + 1, within.size() - 3, within.size()}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(pathsOf(LocalFilesListing::walkWithin({mixed, file, big}, int(limit), home)), within.mid(0, limit));
    }
}

TEST_F(FileWalkOrderTest, WalksFinishAndAgreeWhenTheyHoldEveryDiskThread) {
    // Each walk runs on a thread of the shared disk pool and hands its folders to the same
    // pool. With more walks than threads, no thread is free to help: a walk must then read its
    // tree itself rather than wait for a helper that never comes.
    const QStringList expected = inWalkOrder(m_root);
    const LocalFilesService service(m_root);
    const int walks = ioPool().maxThreadCount() * 2;
    int finished = 0;
    int agreed = 0;
    for (int i = 0; i < walks; ++i) {
        startDetached([](LocalFilesService files, QStringList wanted, int& done, int& same) -> Task<void> {
            const LocalEntries entries = co_await files.index();
            ++done;
            if (pathsOf(entries) == wanted)
                ++same;
        }(service, expected, finished, agreed), QStringLiteral("test"));
    }
    EXPECT_TRUE(test::runUntil([&] { return finished == walks; }, 60'000));
    EXPECT_EQ(agreed, walks);
}

} // namespace
} // namespace parvolan
