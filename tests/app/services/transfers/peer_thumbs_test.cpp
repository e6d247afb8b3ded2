/*
 * Plays the far device for PeerThumbs: every fetch the cache sends is parked in a list until the
 * test, or the teardown, answers it, so a test can check how many requests went out, in which
 * order and for which path. Gets run detached and drop their result into a shared holder that the
 * tests watch while the event loop turns. Time is a plain number the tests raise, so expiry needs
 * no real waiting. The last test stands apart and checks the private temp folder on the real file
 * system.
 */
#include "app/services/transfers/peer_thumbs.h"
#include "app/services/transfers/private_temp.h"

#include "app/core/async/detached.h"

#include "tests/support/test_env.h"

#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace parvolan;
using test::await;

namespace {

// One request waiting at the pretend device. The fixture's list and the waiting coroutine share
// it, so the completer stays alive whichever of them lets go first.
struct Fetch {
    QString path;
    toolkit::Completer<std::optional<QByteArray>> answer;
};

// Takes the pointer by value so that the coroutine frame holds its own share; the caller's local
// is gone by the time the answer comes.
Task<std::optional<QByteArray>> answerLater(std::shared_ptr<Fetch> fetch) {
    const std::optional<QByteArray> bytes = co_await fetch->answer;
    co_return bytes;
}

// A device whose pictures the test hands out by hand, and a clock the test moves.
class PeerThumbsTest : public ::testing::Test {
protected:
    // The list grows at the moment the cache calls this function, so fetches.size() counts
    // requests really sent, not gets started. The function holds the fixture's this, so it must
    // not run after the fixture is destroyed.
    RemoteThumbSource device(const QString& peerId, const QString& fingerprint = QStringLiteral("fp")) {
        return {peerId, fingerprint, [this](QString path) {
                    auto fetch = std::make_shared<Fetch>(Fetch{std::move(path), {}});
                    fetches.push_back(fetch);
                    return answerLater(fetch);
                }};
    }
    // With the defaults, two calls for the same path describe the same file and so lead to the
    // same key.
    static RemoteThumbEntry entry(const QString& path, qint64 size = 10, qint64 modified = 1000) {
        return {path, size, modified};
    }
    // Starts a get and keeps what it answers.
    std::shared_ptr<std::optional<std::optional<QByteArray>>> start(const RemoteThumbSource& source,
                                                                     const RemoteThumbEntry& file,
                                                                     std::function<bool()> shown = {}) {
        // Two layers of optional: an empty outer one means the get has not finished, an empty
        // inner one means it finished without a picture.
        auto out = std::make_shared<std::optional<std::optional<QByteArray>>>();
        startDetached(keep(thumbs->get(source, file, std::move(shown)), out), QStringLiteral("test"));
        return out;
    }
    // Both parameters are taken by value because the detached coroutine outlives the call to
    // start(), and often the test's interest in the result too.
    static Task<void> keep(Task<std::optional<QByteArray>> task, std::shared_ptr<std::optional<std::optional<QByteArray>>> out) {
        const std::optional<QByteArray> bytes = co_await std::move(task);
        *out = bytes;
    }
    // Waits for at least this many fetches. To show that no further one comes, a test drains the
    // events afterwards and compares the size exactly.
    bool fetchesReach(size_t count) { return test::runUntil([&] { return fetches.size() >= count; }); }

    // A load the test left waiting for the device calls back into this fixture once answered,
    // and each answer frees a slot for the next: every fetch is answered empty until no new one
    // comes, so none reaches the fixture after it is gone.
    void TearDown() override {
        // Kept across the rounds, so a later round goes on with the newly arrived fetches. An
        // index is used because an answer can make the list grow.
        size_t answered = 0;
        do {
            for (; answered < fetches.size(); ++answered)
                fetches[answered]->answer.complete(std::nullopt);
        } while (test::runUntil([&] { return fetches.size() > answered; }, 200));
        test::drainEvents();
    }

    // Members are destroyed in reverse order: the cache goes first, then the fetches, and the
    // temporary folder last. The folder path below also needs root to be built before it.
    QTemporaryDir root{test::sandboxRoot() + QStringLiteral("/thumbs-XXXXXX")};
    QString folder = root.filePath(QStringLiteral("peer-thumbs"));
    // Counted in milliseconds, as the 45 second test shows by adding 44'999 and then 1.
    qint64 now = 1'000'000;
    std::vector<std::shared_ptr<Fetch>> fetches;
    // Both callbacks read the fixture when they are called, so raising now moves the clock of a
    // cache that already exists.
    std::unique_ptr<PeerThumbs> thumbs = std::make_unique<PeerThumbs>(
        [this] {
            QDir().mkpath(folder);
            return folder;
        },
        [this] { return now; });
};

TEST_F(PeerThumbsTest, KeysFollowTheDeviceThePathTheSizeAndTheTime) {
    const RemoteThumbSource phone = device(QStringLiteral("id-1"), QStringLiteral("fp-a"));
    const QString key = PeerThumbs::keyFor(phone, entry(QStringLiteral("/DCIM/a.jpg")));
    EXPECT_EQ(key.size(), 32);
    // With a device id present, the fingerprint has no say in the key; the pair without an id
    // below shows the fingerprint deciding instead.
    EXPECT_EQ(key, PeerThumbs::keyFor(device(QStringLiteral("id-1"), QStringLiteral("fp-b")), entry(QStringLiteral("/DCIM/a.jpg"))));
    // A changed size or time gives a new key, so a file replaced under the same path does not get
    // the old picture.
    EXPECT_NE(key, PeerThumbs::keyFor(phone, entry(QStringLiteral("/DCIM/a.jpg"), 11)));
    EXPECT_NE(key, PeerThumbs::keyFor(phone, entry(QStringLiteral("/DCIM/a.jpg"), 10, 1001)));
    EXPECT_NE(PeerThumbs::keyFor(device({}, QStringLiteral("fp-a")), entry(QStringLiteral("/x"))),
              PeerThumbs::keyFor(device({}, QStringLiteral("fp-b")), entry(QStringLiteral("/x"))));
    // Two 64-bit FNV-1a hashes of "a|/b|1|2": the plain one, then one seeded with 0x9e3779b9.
    EXPECT_EQ(PeerThumbs::keyFor(device(QStringLiteral("a")), entry(QStringLiteral("/b"), 1, 2)),
              QStringLiteral("838163bd86c4e074b098c87b68183fc9"));
}

TEST_F(PeerThumbsTest, TwoTilesAskingAtOnceCauseOneFetchAndThePictureIsKept) {
    const RemoteThumbSource phone = device(QStringLiteral("id"));
    const auto first = start(phone, entry(QStringLiteral("/a.jpg")));
    const auto second = start(phone, entry(QStringLiteral("/a.jpg")));
    ASSERT_TRUE(fetchesReach(1));
    // Gives a wrongly sent second fetch the chance to show up; fetchesReach(1) alone would return
    // before it.
    test::drainEvents();
    ASSERT_EQ(fetches.size(), 1u);
    fetches[0]->answer.complete(QByteArrayLiteral("jpeg"));
    ASSERT_TRUE(test::runUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(**first, QByteArrayLiteral("jpeg"));
    EXPECT_EQ(**second, QByteArrayLiteral("jpeg"));
    EXPECT_EQ(thumbs->peek(phone, entry(QStringLiteral("/a.jpg"))), std::optional<std::optional<QByteArray>>(QByteArrayLiteral("jpeg")));

    // Written through a ".part" file into the private folder; a later run finds it there.
    const QString cached = folder + QLatin1Char('/') + PeerThumbs::keyFor(phone, entry(QStringLiteral("/a.jpg")));
    // The answers having arrived does not show that the file is written, and clearing the memory
    // before that could leave nothing to read back.
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(cached); }));
    thumbs->clearMemory();
    EXPECT_EQ(thumbs->peek(phone, entry(QStringLiteral("/a.jpg"))), std::nullopt);
    // Memory is empty here, so the bytes must come from the folder; the fetch count staying at 1
    // confirms that the device was not asked.
    EXPECT_EQ(await(thumbs->get(phone, entry(QStringLiteral("/a.jpg")))), QByteArrayLiteral("jpeg"));
    EXPECT_EQ(fetches.size(), 1u);
}

TEST_F(PeerThumbsTest, AFileWithoutAPictureIsAskedAgainOnlyAfter45SecondsOrWhenMissesAreForgotten) {
    const RemoteThumbSource phone = device(QStringLiteral("id"));
    const auto none = start(phone, entry(QStringLiteral("/doc.bin")));
    ASSERT_TRUE(fetchesReach(1));
    fetches[0]->answer.complete(QByteArray()); // zero bytes count as no picture
    ASSERT_TRUE(test::runUntil([&] { return none->has_value(); }));
    EXPECT_EQ(**none, std::nullopt);
    // The outer optional is filled and the inner one empty: a remembered miss. A bare nullopt, as
    // expected further down, means nothing is known about the file.
    EXPECT_EQ(thumbs->peek(phone, entry(QStringLiteral("/doc.bin"))), std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt));
    // The miss was noted at 1'000'000. At 1'044'999 it still answers, and one millisecond later,
    // at exactly 45'000 of age, it has expired.
    now += 44'999;
    EXPECT_EQ(await(thumbs->get(phone, entry(QStringLiteral("/doc.bin")))), std::nullopt);
    EXPECT_EQ(fetches.size(), 1u);
    now += 1;
    EXPECT_EQ(thumbs->peek(phone, entry(QStringLiteral("/doc.bin"))), std::nullopt);

    const auto again = start(phone, entry(QStringLiteral("/doc.bin")));
    ASSERT_TRUE(fetchesReach(2));
    fetches[1]->answer.complete(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return again->has_value(); }));
    // The clock has not moved since the second miss, so a third fetch can only come from
    // forgetting it.
    thumbs->forgetMisses();
    (void)start(phone, entry(QStringLiteral("/doc.bin")));
    EXPECT_TRUE(fetchesReach(3));
}

TEST_F(PeerThumbsTest, FourFetchesPerDeviceRunAtOnceAndTheNewestWaiterGoesNext) {
    // Without a cache folder every load goes straight to the device, in the order asked.
    thumbs = std::make_unique<PeerThumbs>([]() -> QString { throw std::runtime_error("no folder"); }, [this] { return now; });
    const RemoteThumbSource phone = device(QStringLiteral("id"));
    std::vector<std::shared_ptr<std::optional<std::optional<QByteArray>>>> answers;
    for (int i = 1; i <= 6; ++i)
        answers.push_back(start(phone, entry(QStringLiteral("/%1.jpg").arg(i))));
    ASSERT_TRUE(fetchesReach(4));
    test::drainEvents();
    EXPECT_EQ(fetches.size(), 4u);
    // Loads 1 to 4 hold the slots while 5 and 6 wait. The freed slot goes to 6, the latest to ask,
    // and the next one to 5.
    fetches[0]->answer.complete(QByteArrayLiteral("1"));
    ASSERT_TRUE(fetchesReach(5));
    EXPECT_EQ(fetches[4]->path, QStringLiteral("/6.jpg"));
    // An answer without a picture frees the slot just as a picture does.
    fetches[1]->answer.complete(std::nullopt);
    ASSERT_TRUE(fetchesReach(6));
    EXPECT_EQ(fetches[5]->path, QStringLiteral("/5.jpg"));

    // Another device has gates of its own.
    (void)start(device(QStringLiteral("other")), entry(QStringLiteral("/x.jpg")));
    EXPECT_TRUE(fetchesReach(7));
}

TEST_F(PeerThumbsTest, AQueuedFetchWhoseTilesAllScrolledAwayIsNeverSentAndLeavesNoMiss) {
    thumbs = std::make_unique<PeerThumbs>([]() -> QString { throw std::runtime_error("no folder"); }, [this] { return now; });
    const RemoteThumbSource phone = device(QStringLiteral("id"));
    for (int i = 1; i <= 4; ++i)
        (void)start(phone, entry(QStringLiteral("/busy%1.jpg").arg(i)));
    ASSERT_TRUE(fetchesReach(4));
    // Queued behind the four: one file two tiles wait for (one scrolls away), one file whose
    // only tile scrolls away.
    bool firstShown = true, secondShown = true, goneShown = true;
    // The conditions refer to locals of this test, so both files have to be settled before the
    // body returns.
    const auto kept = start(phone, entry(QStringLiteral("/kept.jpg")), [&] { return firstShown; });
    (void)start(phone, entry(QStringLiteral("/kept.jpg")), [&] { return secondShown; });
    const auto gone = start(phone, entry(QStringLiteral("/gone.jpg")), [&] { return goneShown; });
    // Lets the three gets join the queue while their tiles still count as shown; the flags are
    // changed only afterwards.
    test::drainEvents();
    firstShown = false;
    goneShown = false;
    // The newest waiter goes first: gone.jpg's turn is passed on unused, so kept.jpg is fetched
    // on the same freed slot.
    fetches[0]->answer.complete(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return gone->has_value(); }));
    EXPECT_EQ(**gone, std::nullopt);
    ASSERT_TRUE(fetchesReach(5));
    test::drainEvents();
    ASSERT_EQ(fetches.size(), 5u);
    EXPECT_EQ(fetches[4]->path, QStringLiteral("/kept.jpg"));
    fetches[4]->answer.complete(QByteArrayLiteral("k"));
    ASSERT_TRUE(test::runUntil([&] { return kept->has_value(); }));
    EXPECT_EQ(**kept, QByteArrayLiteral("k"));
    // Skipped is not "no picture": scrolled back, the file is asked for at once.
    EXPECT_EQ(thumbs->peek(phone, entry(QStringLiteral("/gone.jpg"))), std::nullopt);
    fetches[1]->answer.complete(std::nullopt);
    (void)start(phone, entry(QStringLiteral("/gone.jpg")));
    // The clock stands still in this test, so a miss remembered for gone.jpg would have held this
    // fetch back.
    ASSERT_TRUE(fetchesReach(6));
    EXPECT_EQ(fetches[5]->path, QStringLiteral("/gone.jpg"));
}

TEST_F(PeerThumbsTest, MemoryStaysWithinItsByteBound) {
    PeerThumbs::Limits limits;
    // Three pictures of 300 bytes make 900 and fit; a fourth would make 1200, so older ones have
    // to give way.
    limits.memoryBytes = 1000;
    thumbs = std::make_unique<PeerThumbs>([this] { QDir().mkpath(folder); return folder; }, [this] { return now; }, limits);
    const RemoteThumbSource phone = device(QStringLiteral("id"));
    for (int i = 0; i < 5; ++i) {
        const auto answer = start(phone, entry(QStringLiteral("/%1.jpg").arg(i)));
        ASSERT_TRUE(fetchesReach(size_t(i + 1)));
        fetches.back()->answer.complete(QByteArray(300, 'x'));
        ASSERT_TRUE(test::runUntil([&] { return answer->has_value(); }));
        EXPECT_LE(thumbs->memoryBytes(), 1000);
    }
    EXPECT_EQ(thumbs->peek(phone, entry(QStringLiteral("/0.jpg"))), std::nullopt); // the oldest went first
    EXPECT_TRUE(thumbs->peek(phone, entry(QStringLiteral("/4.jpg"))));
}

TEST_F(PeerThumbsTest, AnOversizedFolderIsTrimmedOldestFirstAtTheFirstLoad) {
    QDir().mkpath(folder);
    constexpr qint64 MiB = 1024 * 1024;
    for (int i = 0; i < 25; ++i) { // 250 MiB of sparse files, "00" the oldest
        QFile file(folder + QStringLiteral("/old%1").arg(i, 2, 10, QLatin1Char('0')));
        // The file stays open because setFileTime needs an open file; resize sets the length
        // without writing the data.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(10 * MiB));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-1000 + i), QFileDevice::FileModificationTime));
    }
    (void)start(device(QStringLiteral("id")), entry(QStringLiteral("/a.jpg")));
    // Nine of the 25 files go, leaving 160 MiB. The fetch is left unanswered, so no new picture
    // joins the count.
    ASSERT_TRUE(test::runUntil([&] { return QDir(folder).entryList(QDir::Files).size() == 16; }));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name).first(), QStringLiteral("old09"));
}

TEST(PrivateTempTest, TheFolderIsThisUsersOwnAndRefusesALink) {
    const QString folder = PrivateTemp::subfolder(QStringLiteral("peer-thumbs"));
    struct stat info {};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));

    // The private folder lives as long as the process: the link goes with the test, so the test
    // can run again in the same process.
    QTemporaryDir elsewhere(test::sandboxRoot() + QStringLiteral("/elsewhere-XXXXXX"));
    const QString linked = PrivateTemp::folder() + QStringLiteral("/linked");
    // The target is an existing folder, so the refusal below comes from the link and not from a
    // missing target.
    ASSERT_TRUE(QFile::link(elsewhere.path(), linked));
    const auto unlink = qScopeGuard([&] { QFile::remove(linked); });
    EXPECT_THROW(PrivateTemp::subfolder(QStringLiteral("linked")), std::exception);
}

} // namespace
