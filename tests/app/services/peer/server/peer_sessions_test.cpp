/*
 * Runs SecurePeerService against a real temporary folder tree to check which paths a device may
 * reach, how a granted scope is reduced and enforced, and what the end of a session sets off; a
 * separate test covers the sweep of abandoned download placeholders. In the fixture, scoped()
 * turns the two lists from scopeOf() into a PeerSession, which the later checks are run against.
 * The session test moves time by changing m_now, which the service reads as its clock, while the
 * sweep test backdates real files. Refusals arrive as FileSystemException, and where a message is
 * compared it must match word for word.
 */
#include "app/core/fs/config_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/abandoned_transfers.h"
#include "app/services/transfers/download_resumes.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

// A storage root with two shared candidates, a hidden folder and a link that leads out of
// the shared folder to another one under the root.
class PeerSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Resolved first, so that paths built by at() match what the service finds after following
        // links, even when the temporary folder itself lies behind one.
        m_root = QDir(m_dir.path()).canonicalPath();
        for (const char* folder : {"Docs/Sub", "Music", ".hidden", "Other", "Library/Preferences"})
            QDir(m_root).mkpath(QString::fromLatin1(folder));
        QFile file(at("Docs/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The first argument is the target and the second the new link, so Docs/link points to
        // Other.
        ASSERT_TRUE(QFile::link(at("Other"), at("Docs/link")));
        m_now = QDateTime::currentDateTimeUtc();
        SecurePeerService::Options options;
        // Reads m_now afresh on each call, so a test ages sessions by assigning to it and needs no
        // waiting.
        options.now = [this] { return m_now; };
        m_service = std::make_unique<SecurePeerService>(m_dir.filePath("id"), m_root, QString(),
                                                        m_known, nullptr, options);
    }

    QString at(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }
    // Goes through scopeOf() as a real grant would, so it throws if none of the folders can be
    // shared.
    PeerSession scoped(QStringList scope) const {
        const auto [paths, real] = await(m_service->scopeOf(scope));
        return PeerSession(QStringLiteral("Phone"), PeerPermission::edit, QStringLiteral("10.0.0.2"), std::nullopt, {},
                           paths, real, std::nullopt, m_now);
    }
    // Gives nullopt when the task finishes and the message when it is refused. Other exception
    // types pass through and fail the test.
    std::optional<QString> failureOf(QCoro::Task<void> task) {
        try {
            await(std::move(task));
            return std::nullopt;
        } catch (const FileSystemException& e) {
            return e.message();
        }
    }

    // Order matters here: m_settings takes its path from m_dir and m_known is built on m_settings,
    // so each must come after what it uses. The service is last and is destroyed first, while the
    // clock's m_now still exists.
    QTemporaryDir m_dir;
    // The devices this test's server knows, kept in a store of its own.
    SettingsStore m_settings{m_dir.filePath("settings.json")};
    KnownDevices m_known{m_settings};
    QString m_root;
    QDateTime m_now;
    std::unique_ptr<SecurePeerService> m_service;
};

TEST_F(PeerSessionsTest, AGrantsScopeKeepsOuterExistingVisibleFolders) {
    using Scope = std::optional<QStringList>;
    // No list means no limit, and a list that names the root comes to the same, since the root
    // covers Music too.
    EXPECT_EQ(await(m_service->scopeOf(std::nullopt)).first, Scope());
    EXPECT_EQ(await(m_service->scopeOf(QStringList{at("Music"), m_root})).first, Scope());
    // Docs/Sub goes because Docs covers it, although Docs is named later; Missing does not exist
    // and .hidden is hidden. Docs and Music remain, and neither is a link, so the resolved list is
    // the same.
    const auto [scope, real] = await(m_service->scopeOf(QStringList{at("Docs/Sub"), at("Missing"), at("Docs"),
                                                                    at(".hidden"), at("Music")}));
    EXPECT_EQ(scope, (QStringList{at("Docs"), at("Music")}));
    EXPECT_EQ(real, scope);

    // An empty string stands for "nothing was thrown", which matches no expected message.
    const auto nothing = [&](QStringList paths) {
        try {
            await(m_service->scopeOf(paths));
            return QString();
        } catch (const FileSystemException& e) {
            return e.message();
        }
    };
    EXPECT_EQ(nothing({at("Missing"), at(".hidden")}), "Nothing to share");
    // Music exists but sits at index 200, one past the cut. If missing folders were dropped before
    // counting, it would survive and the call would succeed.
    QStringList many(200, at("Missing"));
    many.append(at("Music"));
    EXPECT_EQ(nothing(many), "Nothing to share"); // only the first 200 count
    EXPECT_THROW(await(m_service->scopeOf(QStringList{"/etc"})), FileSystemException);
    // A choice made on this side may still name a place outside the root: the whole grant is
    // refused rather than letting that one path through.
    EXPECT_THROW(await(m_service->scopeOf(QStringList{at("Music"), "/etc", at("Docs")})), FileSystemException);
}

TEST_F(PeerSessionsTest, WirePathsAreCheckedBeforeTheyReachTheDisk) {
    // A wire path starts with a slash that stands for the root. The first four fail on their form:
    // no leading slash, a step upwards, a hidden name and a backslash. The last is well formed and
    // exists, yet has a refusal of its own.
    const struct {
        QString wire;
        QString failure;
    } cases[] = {
        {"Docs", "Invalid path"},
        {"/Docs/../Music", "Invalid path"},
        {"/.hidden/x", "Invalid path"},
        {"/Docs\\a.txt", "Invalid path"},
        {"/Library/Preferences", "This location is private"},
    };
    for (const auto& c : cases) {
        try {
            await(m_service->path(c.wire));
            ADD_FAILURE() << c.wire.toStdString();
        } catch (const FileSystemException& e) {
            EXPECT_EQ(e.message(), c.failure) << c.wire.toStdString();
        }
    }
    // Doubled slashes collapse, and relative() is the way back: the root becomes "/" and not an
    // empty string.
    EXPECT_EQ(await(m_service->path("/Docs//a.txt")), at("Docs/a.txt"));
    EXPECT_EQ(await(m_service->path("/")), m_root);
    EXPECT_EQ(m_service->relative(at("Docs/a.txt")), "/Docs/a.txt");
    EXPECT_EQ(m_service->relative(m_root), "/");
}

TEST_F(PeerSessionsTest, TheScopeCheckKeepsASessionInsideItsFolders) {
    const PeerSession docs = scoped({at("Docs")});
    const QString notShared = QStringLiteral("Not shared with this device");
    // With newPath the target need not exist, so its parent has to lie in the scope. With strict
    // the scope folder itself is refused, though what is inside it passes. Docs2 shares only
    // leading letters with Docs, which a bare prefix test would let in. Docs/link looks inside by
    // its text but resolves to Other, so the resolved path has to be compared as well.
    const struct {
        const char* what;
        QString path;
        bool newPath;
        bool strict;
        std::optional<QString> failure;
    } cases[] = {
        {"inside", at("Docs/a.txt"), false, false, std::nullopt},
        {"the scope folder itself", at("Docs"), false, false, std::nullopt},
        {"renaming the scope folder", at("Docs"), false, true, notShared},
        {"renaming inside", at("Docs/a.txt"), false, true, std::nullopt},
        {"the folder holding it", m_root, false, false, notShared},
        {"a sibling", at("Music"), false, false, notShared},
        {"a prefix that is no parent", at("Docs2"), false, false, notShared},
        {"a new file in the scope folder", at("Docs/new.txt"), true, false, std::nullopt},
        {"a new file beside it", at("new.txt"), true, false, notShared},
        {"a link out of the scope", at("Docs/link"), false, false, notShared},
        {"through a link", at("Docs/link/x.txt"), true, false, notShared},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(m_service->checkScope(docs, c.path, c.newPath, c.strict)), c.failure) << c.what;

    // With both lists gone the session has no limit, so even the strict check on the root passes.
    PeerSession whole = docs;
    whole.scope.reset();
    whole.realScope.reset();
    EXPECT_EQ(failureOf(m_service->checkScope(whole, m_root, false, true)), std::nullopt);

    // The same wire path would be valid without a session; handing one to path() adds the scope
    // check.
    try {
        await(m_service->path("/Music", docs));
        ADD_FAILURE();
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.message(), notShared);
    }
    EXPECT_EQ(await(m_service->path("/Docs/a.txt", docs)), at("Docs/a.txt"));
}

TEST_F(PeerSessionsTest, RevokingTellsTheFeaturesAndRotatesTheCodeAndExpiryRevokesIdleSessions) {
    const QString idle = m_service->openSession(scoped({at("Docs")}));
    m_now = m_now.addSecs(500);
    const QString busy = m_service->openSession(scoped({at("Music")}));
    EXPECT_EQ(m_service->sessions().tokens(), (QStringList{idle, busy}));

    // A feature hears of each ended session, so whatever it holds for that session ends too.
    struct Listening : PeerFeature {
        QList<PeerRouteRow> routes() override { return {}; }
        void sessionEnded(const QString& token) override { ended.append(token); }
        QStringList ended;
    };
    auto feature = std::make_shared<Listening>();
    m_service->registerFeature(feature);
    // Declared before counting, so it outlives the connection that writes to it: that ends when
    // counting is destroyed at the end of the test.
    int changes = 0;
    // Counted only while this test runs: stopping the server at tear-down announces a change too.
    QObject counting;
    QObject::connect(m_service.get(), &SecurePeerService::changes, &counting, [&] { ++changes; });
    const int generation = m_service->codeGeneration();

    m_now = m_now.addSecs(401); // idle is 901 s old, busy 401 s
    m_service->pruneExpired();
    EXPECT_EQ(m_service->sessions().tokens(), QStringList{busy});
    EXPECT_EQ(feature->ended, QStringList{idle});
    // Expiry reports one change and leaves the code's generation alone, unlike the revoke below.
    EXPECT_FALSE(m_service->code().isEmpty());
    EXPECT_EQ(m_service->codeGeneration(), generation);
    EXPECT_EQ(changes, 1);

    const QString code = m_service->code();
    // Even a token that no session has rotates the code, announces a change and reaches the
    // features.
    m_service->revoke(QStringLiteral("unknown"));
    EXPECT_NE(m_service->code(), code);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(feature->ended, (QStringList{idle, "unknown"}));
}

TEST(AbandonedTransfersTest, OnlyOldEmptyPlaceholdersThatNobodyReceivesAreSwept) {
    QTemporaryDir dir;
    // The times are set after closing, because writing would make the file new again. A failed
    // ASSERT leaves only this lambda, not the test.
    const auto make = [&](const QString& name, const QByteArray& content, qint64 ageSeconds) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const qint64 when = QDateTime::currentSecsSinceEpoch() - ageSeconds;
        struct utimbuf times {time_t(when), time_t(when)};
        ::utime(QFile::encodeName(dir.filePath(name)).constData(), &times);
    };
    // Placeholders are all new, so age is judged by the .part file against the 120 s limit below.
    // Only old.bin qualifies here: fresh.bin's part is 10 s old, full.bin has content, held.bin is
    // marked as being received and alone.part has no placeholder.
    make("old.bin", {}, 0);
    make("old.bin.part", "half", 200);
    make("fresh.bin", {}, 0);
    make("fresh.bin.part", "half", 10);
    make("full.bin", "done", 0);
    make("full.bin.part", "half", 200);
    make("held.bin", {}, 0);
    make("held.bin.part", "half", 200);
    make("alone.part", "x", 200);
    // Downloads from another device: one running here, one whose resume record is recent, and
    // one whose record is as old as its part.
    for (const char* name : {"pulling.bin", "recorded.bin", "stale.bin"}) {
        make(QString::fromLatin1(name), {}, 0);
        make(QString::fromLatin1(name) + ".part", "half", 200);
    }
    const auto record = [&](const char* name) {
        DownloadResumeRecord kept;
        kept.finalPath = dir.filePath(QString::fromLatin1(name));
        kept.device = QStringLiteral("desk");
        kept.remotePath = QStringLiteral("/x");
        ASSERT_TRUE(DownloadResumes::write(kept));
    };
    // Written before the loop that ages every record in the folder by 200 s; recorded.bin's record
    // comes after it and so stays recent.
    record("stale.bin");
    const QDir records(ConfigService::applicationSupportPath() + QStringLiteral("/downloads"));
    for (const QString& name : records.entryList(QDir::Files)) {
        const qint64 when = QDateTime::currentSecsSinceEpoch() - 200;
        struct utimbuf times {time_t(when), time_t(when)};
        ::utime(QFile::encodeName(records.filePath(name)).constData(), &times);
    }
    record("recorded.bin");
    DownloadResumes::hold(dir.filePath("pulling.bin"));
    TransfersHere::add(dir.filePath("held.bin"));
    await(sweepAbandonedTransfers(dir.path(), std::chrono::seconds(120)));
    // The marks are not tied to this test's objects, so they are taken back by hand once the sweep
    // is done.
    TransfersHere::remove(dir.filePath("held.bin"));
    DownloadResumes::release(dir.filePath("pulling.bin"));
    // Only old.bin and stale.bin are gone, each with its part.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{"alone.part", "fresh.bin", "fresh.bin.part", "full.bin", "full.bin.part", "held.bin",
                           "held.bin.part", "pulling.bin", "pulling.bin.part", "recorded.bin", "recorded.bin.part"}));
    // The sweep takes the outdated resume record along with its files.
    EXPECT_FALSE(DownloadResumes::read(dir.filePath("stale.bin")));
    EXPECT_TRUE(DownloadResumes::read(dir.filePath("recorded.bin")));
}

} // namespace
