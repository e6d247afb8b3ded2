/*
 * Runs a real AskIndexer over small folder trees and checks what ends up in its database. A test
 * writes files below its own root, starts the indexer with a plain reader and a made-up device
 * load, then polls state() until the counts fit, because indexing goes on in the background.
 * Search results come from a separate ContentIndex opened on the same database file, so only what
 * was really stored is seen. The last two tests work as a pair: one starts this same test program
 * again as a child process, kills it in mid-walk and lets a new indexer carry on.
 */
#include "app/services/content_search/ask_indexer.h"
#include "app/services/content_search/content_index.h"
#include "app/services/content_search/sqlite_db.h"

#include "tests/app/services/content_search/index_fixture.h"
#include "tests/support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace parvolan {
namespace ask_indexer_test {

using namespace index_fixture;
using namespace std::chrono_literals;

// Shortened waits keep the tests quick: 150 ms without events before changes are taken up, and no
// rest after a heavy file. Timings not set here keep their defaults.
IndexerTimings quick() {
    IndexerTimings timings;
    timings.eventQuiet = 150ms;
    timings.afterHeavyFile = 0ms;
    return timings;
}

// Gives each test its own root folder and database, and holds the shared load that a test can
// change before or after the indexer starts.
class AskIndexerTest : public ::testing::Test {
protected:
    // The serial number gives every test in this process a different folder, so files left over
    // from one cannot be counted by the next.
    void SetUp() override { root = QDir(test::sandboxRoot()).filePath(QStringLiteral("idx-%1").arg(++serial)); }
    void TearDown() override {
        // The indexer goes first; otherwise it would still be watching, and perhaps reading, while
        // its folder is deleted.
        indexer.reset();
        QDir(root).removeRecursively();
    }

    void startIndexer(IndexerTimings timings = quick(), bool reading = true) {
        // The raw pointer is taken before ownership moves to the indexer, so `reader` may be used
        // only while the indexer lives. With `reading` false it is null.
        auto made = reading ? std::make_unique<PlainTestReader>() : nullptr;
        reader = made.get();
        indexer = std::make_unique<AskIndexer>(dir.filePath(QStringLiteral("index.db")), QStringList{root}, std::move(made),
                                               std::make_unique<TestLoad>(load), timings);
        indexer->start();
    }
    // True once exactly `files` files are listed, the walk is over and all of them are read; false
    // after 15 seconds. A changed file leaves these counts as they were, so this cannot be used to
    // wait for new content.
    bool settled(qint64 files) {
        return test::runUntil([&] {
            const AskIndexState s = indexer->state();
            return s.files == files && !s.walking && s.read == s.files;
        }, 15000);
    }
    ContentResults find(const QString& query) {
        // A fresh index object for each call sees what the indexer has committed by then. At most
        // 20 hits are asked for, so a test that counts hits must stay below that.
        ContentIndex reading(dir.filePath(QStringLiteral("index.db")));
        return reading.search(query, 20, {});
    }
    static QStringList paths(const QList<ContentHit>& hits) {
        QStringList out;
        for (const ContentHit& hit : hits)
            out.append(hit.path);
        // Sorting takes the ranking out of the comparison; expected lists must therefore be
        // written in sorted order too.
        out.sort();
        return out;
    }

    static inline int serial = 0;
    QString root;
    QTemporaryDir dir;
    std::shared_ptr<SharedLoad> load = std::make_shared<SharedLoad>();
    std::unique_ptr<AskIndexer> indexer;
    PlainTestReader* reader = nullptr;
};

// Ten files are written and two may be listed. A .git folder takes out all of Code/proj, yet
// Documents, which has one as well, keeps its plan.txt.
TEST_F(AskIndexerTest, WalkLeavesOutProjectsBuildFoldersAndHiddenNamesButNotStandardFolders) {
    write(root + "/Documents/.git/HEAD", "ref");
    write(root + "/Documents/plan.txt", "quokka plan");
    write(root + "/Code/proj/.git/HEAD", "ref");
    write(root + "/Code/proj/readme.txt", "quokka in a project");
    write(root + "/x/build/out.txt", "quokka built");
    write(root + "/x/deep/Caches/c.txt", "quokka cached");
    write(root + "/x/deep/venv/v.txt", "quokka venv");
    write(root + "/.hidden/h.txt", "quokka hidden");
    write(root + "/x/.secret.txt", "quokka secret");
    write(root + "/x/keep.md", "quokka kept");
    startIndexer();
    // The exact count matters as much as the search below: a file listed but not found by the
    // query would still make this fail.
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(paths(find(QStringLiteral("quokka")).inside), (QStringList{root + "/Documents/plan.txt", root + "/x/keep.md"}));
}

TEST_F(AskIndexerTest, WatchedFoldersBringNewChangedAndRemovedFilesAfterTheQuietMoment) {
    write(root + "/Documents/old.txt", "nothing here");
    startIndexer();
    ASSERT_TRUE(settled(1));

    write(root + "/Documents/sub/new.txt", "wombat arrives");
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(paths(find(QStringLiteral("wombat")).inside), QStringList{root + "/Documents/sub/new.txt"});

    write(root + "/Documents/old.txt", "now it says platypus and more");
    // The file count stays at 2 and may already look settled from before the write, so the test
    // waits for the new word itself.
    ASSERT_TRUE(test::runUntil([&] { return !find(QStringLiteral("platypus")).inside.isEmpty(); }, 15000));

    QFile::remove(root + "/Documents/sub/new.txt");
    ASSERT_TRUE(settled(1));
    EXPECT_TRUE(find(QStringLiteral("wombat")).inside.isEmpty());

    // A folder moved in is noted file by file.
    write(root + "/outside/moved/a.txt", "echidna one");
    write(root + "/outside/moved/b.txt", "echidna two");
    // The rename moves the folder in one step, so neither file is written at its new place. Both
    // hits appear only if the indexer looks inside the folder that arrived.
    ASSERT_TRUE(QDir().rename(root + "/outside/moved", root + "/Documents/moved"));
    ASSERT_TRUE(test::runUntil([&] { return find(QStringLiteral("echidna")).inside.size() == 2; }, 15000));
}

// The load is set before the start so that no heavy file can slip through first. Of the two files
// the photo is listed but not read: files is 2, read is 1, and the reader was asked for the text
// file alone.
TEST_F(AskIndexerTest, LowBatteryHoldsHeavyKindsButDocumentsAreStillRead) {
    load->battery = 35;
    load->charging = false;
    write(root + "/Documents/a.txt", "text");
    write(root + "/Pictures/p.jpg", "not really a photo");
    startIndexer();
    ASSERT_TRUE(test::runUntil([&] {
        return indexer->state().pause == QStringLiteral("Battery is low") && indexer->state().read == 1;
    }, 15000));
    EXPECT_EQ(indexer->state().files, 2);
    EXPECT_EQ(reader->askedSoFar(), QStringList{root + "/Documents/a.txt"});
}

TEST_F(AskIndexerTest, HearingBringsAudioInAndHearsVideosAgainAndAFailedHearingIsTriedLater) {
    write(root + "/Documents/a.txt", "text");
    write(root + "/Music/memo.mp3", "sound");
    write(root + "/Videos/trip.mp4", "video");
    startIndexer();
    ASSERT_TRUE(test::runUntil([&] { return reader->askedSoFar().size() == 2; }, 15000));
    // The condition is never true, so this simply lets 300 ms pass, giving a wrongly read audio
    // file time to show up before the checks.
    test::runUntil([] { return false; }, 300);
    // Off: audio files are not read at all, and nothing is heard.
    EXPECT_FALSE(reader->askedSoFar().contains(root + "/Music/memo.mp3"));
    EXPECT_TRUE(reader->heardSoFar().isEmpty());

    {
        // The indexer already owns and uses the reader here, so its field is changed under the
        // reader's lock.
        std::lock_guard lock(reader->mutex);
        reader->failHearing = 1;
    }
    indexer->hearing(true);
    // Both files must turn up, so the one failed hearing has to be made good before this ends.
    ASSERT_TRUE(test::runUntil([&] { return find(QStringLiteral("heard")).inside.size() == 2; }, 15000));
    const ContentResults heard = find(QStringLiteral("heard"));
    EXPECT_EQ(paths(heard.inside), (QStringList{root + "/Music/memo.mp3", root + "/Videos/trip.mp4"}));
    for (const ContentHit& hit : heard.inside)
        EXPECT_EQ(hit.source, ContentSource::speech);
    // The file whose hearing failed was heard again, and the video's text was read again with it.
    EXPECT_EQ(reader->heardSoFar().size(), 3);
    // The video was read once while hearing was off and is read once more when it is heard, which
    // makes 2. If the failed hearing, which is the first one, fell on the video, the second try
    // reads it again, which makes 3. Which file comes first is left open.
    EXPECT_EQ(reader->askedSoFar().count(root + "/Videos/trip.mp4"), reader->heardSoFar().first() == root + "/Videos/trip.mp4" ? 3 : 2);
}

TEST_F(AskIndexerTest, HoldStopsReadingAndGoResumesAtOnce) {
    for (int i = 0; i < 5; ++i)
        write(root + QStringLiteral("/Documents/%1.txt").arg(i), "text");
    auto timings = quick();
    startIndexer(timings);
    // Called straight after the start, so the hold arrives before all five files are read; the
    // check for fewer than 5 depends on that.
    indexer->hold(true);
    ASSERT_TRUE(test::runUntil([&] { return indexer->state().pause == QStringLiteral("Stopped in Settings"); }, 15000));
    const qint64 readWhileHeld = indexer->state().read;
    EXPECT_LT(readWhileHeld, 5);
    indexer->hold(false);
    // Going on must reach all five files, including those not read before the hold.
    ASSERT_TRUE(settled(5));
    EXPECT_TRUE(indexer->state().pause.isEmpty());
}

TEST_F(AskIndexerTest, WhenRemovedFilesLeaveMostOfTheIndexFreeItIsCompactedOnceIdle) {
    // 80 files of 256 KiB of text: their stored text alone takes about 5,000 pages, which go
    // free when the files do.
    QByteArray text;
    while (text.size() < 262'144)
        text += "marsupial ledger entry ";
    // The phrase has 23 bytes, so the loop stops at 11,398 copies or 262,154 bytes; cutting off 10
    // makes each file exactly 256 KiB.
    text.truncate(262'144);
    for (int i = 0; i < 80; ++i)
        write(root + QStringLiteral("/Documents/big/%1.txt").arg(i), text);
    write(root + "/Documents/keep.txt", "the numbat stays");
    startIndexer();
    ASSERT_TRUE(settled(81));
    const QString db = dir.filePath(QStringLiteral("index.db"));
    // Opens its own connection each time and asks SQLite for the number of unused pages in the
    // file. Deleting rows puts pages on that list without shrinking the file, so zero after the
    // mass removal shows that the file was rebuilt.
    const auto freePages = [&db] {
        SqliteDb reading(db);
        return reading.scalar(QStringLiteral("pragma freelist_count")).toLongLong();
    };

    QDir(root + "/Documents/big").removeRecursively();
    ASSERT_TRUE(settled(1));
    // Compacted, nothing is left free, and what stayed is still found.
    EXPECT_TRUE(test::runUntil([&] { return freePages() == 0; }, 15000)) << freePages();
    EXPECT_EQ(paths(find(QStringLiteral("numbat")).inside), QStringList{root + "/Documents/keep.txt"});
}

TEST_F(AskIndexerTest, ForgetRemovesAFolderAtOnce) {
    write(root + "/Documents/keep/a.txt", "marmot");
    write(root + "/Documents/drop/b.txt", "marmot");
    startIndexer();
    ASSERT_TRUE(settled(2));
    // The folder stays on disk, so no removal event can lower the count; only forget() explains
    // the drop from 2 to 1.
    indexer->forget(root + "/Documents/drop");
    ASSERT_TRUE(test::runUntil([&] { return indexer->state().files == 1; }));
    EXPECT_EQ(paths(find(QStringLiteral("marmot")).inside), QStringList{root + "/Documents/keep/a.txt"});
}

// The indexer the next test kills: it walks the folder it is given and prints its counts.
TEST(AskIndexerChild, IndexesUntilKilled) {
    const QString database = qEnvironmentVariable("PARVOLAN_INDEXER_CHILD_DB");
    if (database.isEmpty())
        GTEST_SKIP() << "run by AskIndexerTest.AKilledWalkResumesWithNothingListedTwice";
    AskIndexer indexer(database, {qEnvironmentVariable("PARVOLAN_INDEXER_CHILD_ROOT")}, nullptr,
                       std::make_unique<TestLoad>(std::make_shared<SharedLoad>()), quick());
    QObject::connect(&indexer, &AskIndexer::stateChanged, [&indexer] {
        // Each change of state becomes one line such as "files 2400", which the parent reads to
        // choose its moment. The flush is needed because output to a pipe is otherwise held back
        // in a buffer.
        printf("files %lld\n", static_cast<long long>(indexer.state().files));
        fflush(stdout);
    });
    indexer.start();
    // Keeps the event loop going for up to ten minutes, so a child that is never killed still ends
    // by itself.
    test::runUntil([] { return false; }, 600'000);
}

TEST_F(AskIndexerTest, AKilledWalkResumesWithNothingListedTwice) {
    // 20,000 files in 100 folders of 200 each (file 19,999 goes to f99) make the walk long enough
    // to be caught in the middle.
    constexpr int total = 20000;
    for (int i = 0; i < total; ++i)
        write(root + QStringLiteral("/Documents/f%1/n%2.txt").arg(i / 200).arg(i), "x");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARVOLAN_INDEXER_CHILD_DB"), dir.filePath(QStringLiteral("index.db")));
    env.insert(QStringLiteral("PARVOLAN_INDEXER_CHILD_ROOT"), root);
    child.setProcessEnvironment(env);
    // Starts this same executable with a filter that picks only the child test; the two variables
    // set above are what keep it from skipping.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AskIndexerChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once the walk has committed its first part, in the middle of the rest.
    bool committed = false;
    while (!committed && child.waitForReadyRead(60'000)) {
        // A read can end inside a line, but that does no harm: a cut number such as "files 20" is
        // smaller than the real one, and the rest lacks the prefix. Other test output is passed
        // over the same way.
        for (const QByteArray& line : child.readAll().split('\n'))
            if (line.startsWith("files ") && line.mid(6).toLongLong() >= 2000)
                committed = true;
    }
    ASSERT_TRUE(committed);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // Waits until the child is gone, so that its hold on the database has ended before the file is
    // opened here.
    child.waitForFinished();
    {
        // The inner block closes this connection before the new indexer starts on the same file.
        ContentIndex after(dir.filePath(QStringLiteral("index.db")));
        EXPECT_EQ(after.db().scalar(QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
        EXPECT_GE(after.stats().files, 2000);
        // Fewer than the total proves the kill came before the walk was done; with a complete list
        // there would be nothing to resume.
        EXPECT_LT(after.stats().files, total);
    }
    // Walking only: what is read is not the question here.
    startIndexer(quick(), false);
    // settled() would also want every file read, and there is no reader, so only the file count
    // and the end of the walk are awaited.
    ASSERT_TRUE(test::runUntil([&] { return indexer->state().files == total && !indexer->state().walking; }, 60'000));
    ContentIndex after(dir.filePath(QStringLiteral("index.db")));
    // Together with the state's count of 20,000, as many distinct paths mean that no path is
    // listed twice. The chunk count below would exceed the total if a file had been entered again.
    EXPECT_EQ(after.db().scalar(QStringLiteral("select count(distinct path) from files")).toLongLong(), total);
    EXPECT_EQ(after.db().scalar(QStringLiteral("select count(*) from chunks where src = 0")).toLongLong(), total);
}

} // namespace ask_indexer_test
} // namespace parvolan
