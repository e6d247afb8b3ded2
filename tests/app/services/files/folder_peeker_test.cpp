/*
 * Checks which few files FolderPeeker shows for a folder, how long it keeps that answer, and how
 * look-ups share listings, with made-up folders and a hand-moved clock in place of a disk. The
 * fixture hands its listings, change counter and time to the peeker as callbacks, so a test alters
 * one of them, asks again, and reads `folders.listed` to see which folders were really asked. A
 * held folder suspends its listing on a gate, which lets one test look at several look-ups while
 * they overlap. The last test uses none of the fakes and reads a real temporary folder through
 * listLocal.
 */
#include "app/services/files/folder_peeker.h"

#include "app/core/async/detached.h"
#include "tests/support/test_env.h"

#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Counts minutes from one set instant in UTC, so a larger number means a newer item and nothing
// depends on the machine's clock or zone.
QDateTime at(int minute) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + 60 * minute, Qt::UTC); }
LocalEntry picture(const QString& path, int minute) { return LocalEntry::make(path, false, 1, at(minute)); }
LocalEntry folder(const QString& path, int minute) { return LocalEntry::make(path, true, 0, at(minute)); }

QStringList pathsOf(const LocalEntries& entries) {
    QStringList paths;
    for (const LocalEntry& entry : entries)
        paths.append(entry.path);
    return paths;
}

// Folders the test makes up, listed by hand; each listing is counted, and a folder listed as
// "held" waits until the test lets it go.
struct FakeFolders {
    std::map<QString, FolderPeeker::Listing> listings;
    // Paths in the order their listings began, noted before any wait or failure, so held and
    // missing folders are counted too.
    QStringList listed;
    QSet<QString> held;
    // An entry is made by operator[] when its held folder starts listing. The coroutine waits on a
    // copy, and completing the entry here resumes it.
    std::map<QString, toolkit::Completer<void>> gates;
    int running = 0;
    int mostRunning = 0;

    FolderPeeker::Lister lister() {
        return [this](QString path) { return list(this, path); };
    }
    // The lambda above only forwards to this coroutine, so a suspended listing does not lean on
    // the lambda's captures. The path is held by value in the coroutine's frame, while `self` is a
    // plain pointer: the fake has to outlive every listing.
    static Task<FolderPeeker::Listing> list(FakeFolders* self, QString path) {
        self->listed.append(path);
        // `running` is raised first, so a listing counts itself: the third one to overlap makes
        // this 3.
        self->mostRunning = std::max(self->mostRunning, ++self->running);
        if (self->held.contains(path)) {
            toolkit::Completer<void> gate = self->gates[path];
            co_await gate;
        }
        // Lowered before the look-up that may throw, so a failed listing leaves no count behind.
        --self->running;
        const auto found = self->listings.find(path);
        if (found == self->listings.end())
            throw std::runtime_error("No such folder");
        co_return found->second;
    }
};

struct FolderPeekerTest : ::testing::Test {
    FakeFolders folders;
    // Milliseconds; tests move it forward by hand.
    qint64 now = 0;
    // Stands for the count of file changes; raising it makes a kept peek out of date without any
    // time passing.
    int counter = 0;

    std::unique_ptr<FolderPeeker> peeker(int lookDown = 6, int parallel = 0) {
        FolderPeeker::Options options;
        options.lister = folders.lister();
        // The callbacks capture the fixture, so a peeker already made sees later changes to
        // `counter` and `now`.
        options.changes = [this] { return counter; };
        options.lookDown = lookDown;
        options.parallel = parallel;
        options.now = [this] { return now; };
        return std::make_unique<FolderPeeker>(std::move(options));
    }
    // A connected device's peeker, as its session makes it, on the test's clock.
    std::unique_ptr<FolderPeeker> devicePeeker() {
        return FolderPeeker::peer(folders.lister(), [this] { return now; });
    }
};

} // namespace

TEST_F(FolderPeekerTest, PicksTheNewestPicturesAndVideosBeforeAnythingElse) {
    struct Case {
        const char* name;
        LocalEntries files;
        QStringList expected;
    };
    // Pictures and videos go first, newest first, and other files only fill what is left of three
    // places. In the first case minutes 5, 4 and 3 give b, e and c, and the newer documents at 9
    // and 8 stay out. In the second the old video leads, followed by the documents at 6 and 5.
    const Case cases[] = {
        {"five pictures and two documents",
         {picture("/f/a.jpg", 1), picture("/f/b.png", 5), picture("/f/c.heic", 3), picture("/f/d.gif", 2), picture("/f/e.jpg", 4),
          picture("/f/new.pdf", 9), picture("/f/new.txt", 8)},
         {"/f/b.png", "/f/e.jpg", "/f/c.heic"}},
        {"one video and four documents",
         {picture("/f/v.mp4", 1), picture("/f/1.txt", 2), picture("/f/2.txt", 6), picture("/f/3.txt", 4), picture("/f/4.txt", 5)},
         {"/f/v.mp4", "/f/2.txt", "/f/4.txt"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathsOf(FolderPeeker::pick(c.files)), c.expected);
    }
}

TEST_F(FolderPeekerTest, AFolderOfFoldersPeeksIntoItsNewestSubfoldersWhichGetTheirOwnPeeks) {
    FolderPeeker::Listing top;
    for (int i = 0; i < 8; ++i)
        top.folders.append(folder(QStringLiteral("/top/s%1").arg(i), i));
    folders.listings[QStringLiteral("/top")] = top;
    for (int i = 0; i < 8; ++i) {
        const QString sub = QStringLiteral("/top/s%1").arg(i);
        // Each text file is newer than any picture here (minute 100 against at most 70), so the
        // result below shows that pictures win across subfolders as well.
        folders.listings[sub] = {{picture(sub + QStringLiteral("/p.jpg"), 10 * i), picture(sub + QStringLiteral("/n.txt"), 100)}, {}};
    }
    auto peek = peeker(6);
    EXPECT_EQ(pathsOf(await(peek->of(QStringLiteral("/top")))),
              (QStringList{"/top/s7/p.jpg", "/top/s6/p.jpg", "/top/s5/p.jpg"}));
    // The six newest subfolders, newest first; the two oldest are never listed.
    EXPECT_EQ(folders.listed, (QStringList{"/top", "/top/s7", "/top/s6", "/top/s5", "/top/s4", "/top/s3", "/top/s2"}));
    // s4 was looked into for /top although none of its files made the first three, so its own peek
    // is ready without waiting.
    EXPECT_EQ(pathsOf(peek->ready(QStringLiteral("/top/s4")).value_or(LocalEntries())),
              (QStringList{"/top/s4/p.jpg", "/top/s4/n.txt"}));
    // Emptied so that the check below can show the next look-up listed nothing.
    folders.listed.clear();
    EXPECT_EQ(pathsOf(await(peek->of(QStringLiteral("/top/s4")))), (QStringList{"/top/s4/p.jpg", "/top/s4/n.txt"}));
    EXPECT_TRUE(folders.listed.isEmpty());
}

TEST_F(FolderPeekerTest, KeepsAPeekForAWhileUntilTheFilesChangeAndNeverKeepsAFailure) {
    folders.listings[QStringLiteral("/f")] = {{picture("/f/a.jpg", 1)}, {}};
    auto peek = peeker();
    await(peek->of(QStringLiteral("/f")));
    // 44 seconds after the first listing the kept peek still answers; the 2 seconds added further
    // down make it 46, and the folder is listed again.
    now += 44'000;
    await(peek->of(QStringLiteral("/f")));
    EXPECT_EQ(folders.listed.size(), 1);
    now += 2'000;
    await(peek->of(QStringLiteral("/f")));
    EXPECT_EQ(folders.listed.size(), 2);
    // No time passes here, so the third listing can only come from the counter.
    ++counter;
    await(peek->of(QStringLiteral("/f")));
    EXPECT_EQ(folders.listed.size(), 3);

    // A folder that cannot be listed peeks nothing, and the next look lists again.
    EXPECT_TRUE(await(peek->of(QStringLiteral("/gone"))).isEmpty());
    EXPECT_TRUE(await(peek->of(QStringLiteral("/gone"))).isEmpty());
    EXPECT_EQ(folders.listed.count(QStringLiteral("/gone")), 2);
    // The failure was answered with an empty peek, yet nothing was kept for it.
    EXPECT_FALSE(peek->ready(QStringLiteral("/gone")));
}

TEST_F(FolderPeekerTest, LooksUpMadeMeanwhileShareOneListingAndTheGateHoldsTheRest) {
    for (const char* name : {"/a", "/b", "/c", "/d"}) {
        folders.listings[QString::fromLatin1(name)] = {{picture(QString::fromLatin1(name) + "/x.jpg", 1)}, {}};
        folders.held.insert(QString::fromLatin1(name));
    }
    // A device's peeker: at most three listings on its link at once.
    auto peek = devicePeeker();
    auto a1 = std::make_shared<std::optional<LocalEntries>>();
    // Captures nothing and takes its arguments by value, so they live in the coroutine's frame
    // while it is suspended. The result slot is shared with the test; the peeker is a raw pointer
    // and must outlive the look-up.
    auto keep = [](FolderPeeker* p, QString path, std::shared_ptr<std::optional<LocalEntries>> out) -> Task<void> {
        *out = co_await p->of(path);
    };
    auto a2 = std::make_shared<std::optional<LocalEntries>>();
    auto d = std::make_shared<std::optional<LocalEntries>>();
    startDetached(keep(peek.get(), QStringLiteral("/a"), a1), QStringLiteral("test"));
    startDetached(keep(peek.get(), QStringLiteral("/a"), a2), QStringLiteral("test"));
    startDetached(keep(peek.get(), QStringLiteral("/b"), std::make_shared<std::optional<LocalEntries>>()), QStringLiteral("test"));
    startDetached(keep(peek.get(), QStringLiteral("/c"), std::make_shared<std::optional<LocalEntries>>()), QStringLiteral("test"));
    startDetached(keep(peek.get(), QStringLiteral("/d"), d), QStringLiteral("test"));
    // Five look-ups made three listings: the second /a joined the first, and /d waits for a place.
    EXPECT_EQ(folders.listed, (QStringList{"/a", "/b", "/c"}));

    // Ending /b frees a place, and /d starts listing before complete() returns.
    folders.gates[QStringLiteral("/b")].complete();
    EXPECT_EQ(folders.listed, (QStringList{"/a", "/b", "/c", "/d"}));
    for (const char* name : {"/a", "/c", "/d"})
        folders.gates[QString::fromLatin1(name)].complete();
    EXPECT_EQ(folders.mostRunning, 3);
    // Each optional stays empty until its look-up ends, and the checks below dereference them, so
    // the test must stop here if one is missing.
    ASSERT_TRUE(*a1 && *a2 && *d);
    EXPECT_EQ(pathsOf(**a1), QStringList{"/a/x.jpg"});
    EXPECT_EQ(**a1, **a2);
    EXPECT_EQ(folders.listed.count(QStringLiteral("/a")), 1);
}

// A device's folders are asked again less often, and fewer of a folder's subfolders are
// looked into, than this computer's: each costs a request over the link.
TEST_F(FolderPeekerTest, ADevicesPeeksAreKeptTwoMinutesAndLookIntoThreeSubfolders) {
    FolderPeeker::Listing top;
    for (int i = 0; i < 5; ++i) {
        const QString sub = QStringLiteral("/top/s%1").arg(i);
        top.folders.append(folder(sub, i));
        folders.listings[sub] = {{picture(sub + QStringLiteral("/p.jpg"), i)}, {}};
    }
    folders.listings[QStringLiteral("/top")] = top;
    auto peek = devicePeeker();
    EXPECT_EQ(pathsOf(await(peek->of(QStringLiteral("/top")))),
              (QStringList{"/top/s4/p.jpg", "/top/s3/p.jpg", "/top/s2/p.jpg"}));
    EXPECT_EQ(folders.listed, (QStringList{"/top", "/top/s4", "/top/s3", "/top/s2"}));
    // 119 seconds keeps the peek, with the count still at /top plus three subfolders; 121 seconds
    // does not.
    now += 119'000;
    await(peek->of(QStringLiteral("/top")));
    EXPECT_EQ(folders.listed.size(), 4);
    now += 2'000;
    await(peek->of(QStringLiteral("/top")));
    EXPECT_EQ(folders.listed.count(QStringLiteral("/top")), 2);
}

TEST(FolderPeekerLocal, LeavesOutHiddenEntriesLinksAndPackageFolders) {
    QTemporaryDir dir;
    const QDir root(dir.path());
    for (const char* name : {"photo.jpg", ".hidden.jpg", "notes.txt"}) {
        QFile f(root.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const char* name : {"Trips", "Photos.library", ".cache"})
        ASSERT_TRUE(root.mkdir(QString::fromLatin1(name)));
    // Both links lead to items that exist, so they are left out for being links and not for being
    // broken.
    ASSERT_TRUE(QFile::link(root.filePath("photo.jpg"), root.filePath("link.jpg")));
    ASSERT_TRUE(QFile::link(root.filePath("Trips"), root.filePath("TripsLink")));

    const FolderPeeker::Listing listing = FolderPeeker::listLocal(dir.path());
    QStringList files = pathsOf(listing.files), subfolders = pathsOf(listing.folders);
    // Sorted because the check is about which files are listed, not their order.
    files.sort();
    EXPECT_EQ(files, (QStringList{root.filePath("notes.txt"), root.filePath("photo.jpg")}));
    EXPECT_EQ(subfolders, QStringList{root.filePath("Trips")});
}
