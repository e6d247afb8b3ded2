/*
 * Exercises the pairing of two devices end to end: a real SecurePeerService with a PairingFeature
 * listens on loopback and answers requests sent to it. The first group posts raw /pair,
 * /pair-commit and /pair-cancel bodies, the second drives a SecurePeerClient through the same
 * fixture, and two plain tests check the short code and the address text. Owner questions pass
 * through the fixture's askPairing into m_asked, where a test answers them, and granted sessions
 * land in m_granted. Ages are judged by m_now, which tests move by hand, while the short deadlines
 * set through the options run out in real time.
 */
#include "app/core/http/self_signed.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_words.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/peer/common/peer_error_text.h"
#include "tests/support/peer_test_client.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// The server's own id and the id its caller claims. They must differ, because a caller presenting
// kOwnId is turned away with a 403.
const QString kOwnId = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kPeerId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kTryLater = QStringLiteral("Try again later");
// One sentence covers a wrong, late, used, unreleased or cancelled code, invite or nearby ask. A
// test that needs to know which rule refused must also look at m_asked or at the pairing tables.
const QString kExpired = QStringLiteral("Pairing expired or invalid");
// Also the answer when the owner never replied, the question was cancelled, the code was rotated
// meanwhile or visibility was lost, not just after an explicit no.
const QString kNotApproved = QStringLiteral("Owner did not approve access");
const QString kNotVisible = QStringLiteral("This phone is not visible nearby");

QHostAddress host(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// An ask id has 32 characters. A commit with one cut to 31, or with one that is still open, is
// answered with a 400.
QString newAsk() {
    return peerSecret().left(32);
}

// A nearby client's half of the commit-then-reveal exchange.
struct NearbyClient {
    QString ask = newAsk();
    // Only a commitment to this value travels first; the value itself is revealed in the later
    // /pair.
    QString nonce = peerSecret();
    // Stays empty until commit() fills it from the server's reply. The reveal does not send it
    // back; it is needed to work out the short code.
    QString serverNonce;
};

// A running server with a stand-in owner: by default every question waits until the test
// answers it; `m_owner` makes the owner answer at once instead.
class PeerPairingTest : public ::testing::Test {
protected:
    enum class Owner { waits, grants, refuses };
    // One question put to the owner. The shared request stays readable after the server is done
    // with it, so a test can still check abandoned once the pairing has ended.
    struct Question {
        std::shared_ptr<PeerRequest> request;
        toolkit::Completer<std::optional<PeerGrant>> answer;
    };

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // canonicalPath() gives an empty string for a folder that does not exist, so the check
        // above has to come first. It also resolves symbolic links, so scope paths built on m_root
        // are already in resolved form.
        m_root = QDir(m_dir.path()).canonicalPath();
        QDir(m_root).mkpath(QStringLiteral("Docs"));
        // The identity is written before the service is made on the same folder, and a restart
        // through startService() finds it there again.
        ASSERT_TRUE(writePeerIdentity(m_root + QStringLiteral("/secure-peer")));
        m_now = QDateTime::currentDateTimeUtc();
        startService({});
    }
    void TearDown() override {
        // Releases every waiting owner coroutine with a no before the service goes away. Questions
        // a test has already answered are completed again here, so this counts on a second
        // complete() being accepted.
        for (Question& question : m_asked)
            question.answer.complete(std::nullopt);
        // Lets the pairings just released run on while m_service is still up.
        drainEvents();
        await(m_service->dispose());
        drainEvents();
    }

    // Tests also call this midway to restart with other options. The old service is disposed of
    // first, then a new service and a new PairingFeature take over, so m_pairing, its invites and
    // the bound port must be read anew afterwards.
    void startService(const std::function<void(SecurePeerOptions&)>& tweak) {
        if (m_service)
            await(m_service->dispose());
        SecurePeerOptions options;
        options.address = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, so requests to this server go by boundPort().
        options.port = 0;
        // The ages of codes, invites, asks and sessions follow m_now, so a test can make a code
        // 301 s old without waiting.
        options.now = [this] { return m_now; };
        options.receivedFolder = m_root + QStringLiteral("/received");
        // Runs after the defaults so that it can override them. SetUp passes an empty function,
        // and calling that would throw.
        if (tweak)
            tweak(options);
        m_service = std::make_unique<SecurePeerService>(m_root + QStringLiteral("/secure-peer"), m_root, kOwnId,
                                                        m_known, nullptr, options);
        // The test's own switches, read at each use: a test opens nearby pairing or listens for
        // links back as it goes.
        PairingDeps deps;
        // With no function set, which is how a test starts, the device counts as not visible
        // nearby.
        deps.nearbyVisible = [this] { return m_nearbyVisible && m_nearbyVisible(); };
        deps.connectBack = [this](QString link, QString name) {
            if (m_connectBack)
                m_connectBack(std::move(link), std::move(name));
        };
        // Plays the owner's prompt. Copies of the completer share one state, so completing the
        // copy in m_asked wakes the coroutine waiting on the local one, even if the list has since
        // grown and moved its elements. With grants or refuses the answer is there before co_await
        // is reached.
        deps.askPairing = [this](std::shared_ptr<PeerRequest> request) -> QCoro::Task<std::optional<PeerGrant>> {
            toolkit::Completer<std::optional<PeerGrant>> answer;
            m_asked.append({request, answer});
            if (m_owner == Owner::grants)
                answer.complete(m_grant);
            else if (m_owner == Owner::refuses)
                answer.complete(std::nullopt);
            const std::optional<PeerGrant> grant = co_await answer;
            co_return grant;
        };
        deps.onGranted = [this](PeerSession session, PeerGrant) { m_granted.append(session); };
        // Joined before start(), so the pairing is in place when the first request can arrive.
        m_pairing = PairingFeature::joining(*m_service, std::move(deps));
        await(m_service->start());
    }

    // Starts a request and returns without waiting for the reply, which a test needs whenever it
    // must act while the pairing is pending. The last argument picks the caller's address: 3
    // stands for 127.0.0.3.
    std::unique_ptr<PeerRequestInFlight> send(const QString& path, const QJsonObject& body, int from = 1) {
        return sendPeer(m_service->boundPort(), m_service->fingerprint(),
                        {"POST", path.toLatin1(), {}, {}, QJsonDocument(body).toJson(QJsonDocument::Compact)},
                        host(from));
    }
    PeerAnswer post(const QString& path, const QJsonObject& body, int from = 1) {
        return send(path, body, from)->answer();
    }
    // Sends a session token and, unlike post(), does not choose the caller's address.
    PeerAnswer get(const QString& path, const QString& token) {
        return askPeer(m_service->boundPort(), m_service->fingerprint(), {"GET", path.toLatin1(), token, {}, {}});
    }

    // A valid body for the code that is current at the time of the call, with a fresh ask id. Two
    // calls therefore make two separate asks, and a body built before a rotation keeps the old
    // code.
    QJsonObject codeBody(const QString& name = QStringLiteral("Phone")) const {
        return {{"code", m_service->code()}, {"ask", newAsk()},     {"name", name},
                {"id", kPeerId},             {"platform", "linux"}, {"features", QJsonArray{"inbox", "audio"}}};
    }
    // The code body with one field set, or left out when `value` is undefined.
    QJsonObject codeBodyWith(const QString& key, const QJsonValue& value) const {
        QJsonObject body = codeBody();
        body.remove(key);
        if (!value.isUndefined())
            body.insert(key, value);
        return body;
    }
    QJsonObject nearbyBody(const NearbyClient& client) const {
        return {{"nearby", client.nonce}, {"ask", client.ask}, {"name", "Phone"}, {"id", kPeerId}};
    }
    // Sends the first half of a nearby pairing and expects a 200, so a bare commit(3) in a test is
    // itself a check that address 3 may go on. m_nearbyVisible must already answer true.
    NearbyClient commit(int from = 1) {
        NearbyClient client;
        const PeerAnswer answer = post("/pair-commit", {{"commit", peerSasCommit(client.nonce)}, {"ask", client.ask}}, from);
        EXPECT_EQ(answer.status, 200) << answer.raw.constData();
        client.serverNonce = answer.body.value("nonce").toString();
        return client;
    }
    // True only if exactly n questions have been asked since the test began: it waits for the nth,
    // then rejects a surplus one. Answered questions stay counted.
    bool askedTimes(qsizetype n) {
        return runUntil([&] { return m_asked.size() >= n; }) && m_asked.size() == n;
    }

    // The order of these members matters: m_settings takes its path from m_dir, and m_known takes
    // m_settings. They are built from top to bottom and destroyed in reverse, so m_pairing and
    // m_service go before the things they use.
    QTemporaryDir m_dir;
    // The devices this test's server knows, kept in a store of its own.
    SettingsStore m_settings{m_dir.filePath("settings.json")};
    KnownDevices m_known{m_settings};
    QString m_root;
    QDateTime m_now;
    std::unique_ptr<SecurePeerService> m_service;
    std::shared_ptr<PairingFeature> m_pairing;
    std::function<bool()> m_nearbyVisible;
    std::function<void(QString, QString)> m_connectBack;
    Owner m_owner = Owner::waits;
    // Edit access without a scope, so the pairing reply has no scope field. Tests of a limited
    // grant build their own.
    PeerGrant m_grant{PeerPermission::edit, std::nullopt, false, std::nullopt};
    QList<Question> m_asked;
    QList<PeerSession> m_granted;
};

TEST_F(PeerPairingTest, TheRightCodeAsksTheOwnerAndOpensASessionThatExpiresAsSessionsDo) {
    m_owner = Owner::grants;
    int changes = 0;
    // Counted only while this test runs: stopping the server at tear-down announces a change too.
    QObject counting;
    // Tying the connection to counting also protects the reference to changes: counting was
    // declared later, so it is destroyed first and takes the connection with it.
    QObject::connect(m_service.get(), &SecurePeerService::changes, &counting, [&] { ++changes; });
    const PeerAnswer paired = post("/pair", codeBody());
    ASSERT_EQ(paired.status, 200) << paired.raw.constData();

    const QString token = paired.body.value("token").toString();
    EXPECT_TRUE(QRegularExpression("^[a-f0-9]{64}$").match(token).hasMatch());
    EXPECT_EQ(paired.body.value("id").toString(), kOwnId);
    EXPECT_EQ(paired.body.value("permission").toString(), "edit");
    EXPECT_FALSE(paired.body.contains("scope"));
    EXPECT_EQ(paired.body.value("platform").toString(), "linux");
    EXPECT_EQ(paired.body.value("features").toArray(), QJsonArray::fromStringList(m_service->state()->words().list()));

    ASSERT_EQ(m_asked.size(), 1);
    const PeerRequest& asked = *m_asked[0].request;
    EXPECT_EQ(asked.name, "Phone");
    EXPECT_EQ(asked.address, "127.0.0.1");
    // A nearby pairing would carry its short code here; one made with the link's code carries
    // none.
    EXPECT_EQ(asked.code, std::nullopt);
    EXPECT_EQ(asked.deviceId, kPeerId);
    EXPECT_FALSE(asked.quiet);
    EXPECT_FALSE(asked.offersBack);
    // The abandoned signal completes when the question is over, even after a yes, so by itself it
    // does not mean that the owner was cut off.
    EXPECT_TRUE(asked.abandoned.isCompleted());

    const PeerSession* session = m_service->sessions().find(token);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->name, "Phone");
    EXPECT_EQ(session->address, "127.0.0.1");
    EXPECT_EQ(session->deviceId, kPeerId);
    EXPECT_EQ(session->platform, "linux");
    EXPECT_EQ(session->features, (QSet<QString>{"inbox", "audio"}));
    ASSERT_EQ(m_granted.size(), 1);
    EXPECT_EQ(m_granted[0].name, "Phone");
    EXPECT_EQ(changes, 1);

    // The session is real: the route layer knows it, until it has been idle too long.
    const PeerAnswer used = get("/what", token);
    // The 404 is the proof that the token was accepted: the same request with an expired token
    // gets a 403 below.
    EXPECT_EQ(used.status, 404);
    EXPECT_EQ(used.error(), "Unknown operation");
    m_now = m_now.addSecs(901);
    const PeerAnswer expired = get("/what", token);
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(expired.error(), "Access expired or revoked");
}

TEST_F(PeerPairingTest, ACodeIsRefusedWhenWrongMissingOrOlderThanFiveMinutes) {
    m_owner = Owner::grants;
    const QDateTime made = m_now;
    struct Case {
        const char* what;
        QJsonValue code;
        int ageSeconds;
        int status;
    };
    // Both aged rows hold the code as read while this table is built, before the clock moves. Ages
    // count from made and do not add up: 300 s is still accepted, 301 s is not.
    const Case cases[] = {
        {"wrong", peerSecret(), 0, 403},
        {"not a text", 42, 0, 403},
        {"missing", QJsonValue::Undefined, 0, 403},
        {"300 s old", m_service->code(), 300, 200},
        {"301 s old", m_service->code(), 301, 403},
    };
    int from = 10;
    for (const Case& c : cases) {
        m_now = made.addSecs(c.ageSeconds);
        // Each case calls from an address of its own, 11 to 15, so no case uses up another's
        // tries.
        const PeerAnswer answer = post("/pair", codeBodyWith("code", c.code), ++from);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(answer.error(), kExpired) << c.what;
        }
    }
    EXPECT_EQ(m_asked.size(), 1); // refused codes never reach the owner
}

TEST_F(PeerPairingTest, APairingWaitingForItsOwnerSurvivesRevokeButNotARotatedCodeOrStop) {
    auto waiting = send("/pair", codeBody());
    ASSERT_TRUE(askedTimes(1));
    const QString code = m_service->code();
    // Revoking replaces the code even when no session has the given token. A pairing already past
    // the code check must survive that, unlike the explicit rotateCode() further down.
    m_service->revoke(QStringLiteral("some other session"));
    ASSERT_NE(m_service->code(), code);
    m_asked[0].answer.complete(m_grant);
    EXPECT_EQ(waiting->answer().status, 200);

    waiting = send("/pair", codeBody());
    ASSERT_TRUE(askedTimes(2));
    m_service->rotateCode();
    m_asked[1].answer.complete(m_grant);
    const PeerAnswer rotated = waiting->answer();
    EXPECT_EQ(rotated.status, 403);
    EXPECT_EQ(rotated.error(), kNotApproved);

    waiting = send("/pair", codeBody());
    ASSERT_TRUE(askedTimes(3));
    await(m_service->stop());
    m_asked[2].answer.complete(m_grant);
    // The third reply is not read; what counts is that a yes after stop() opens nothing. m_granted
    // still holds just the first pairing, and stopping has cleared that session too.
    drainEvents();
    EXPECT_EQ(m_granted.size(), 1);
    EXPECT_TRUE(m_service->sessions().isEmpty());
}

TEST_F(PeerPairingTest, ANearbyPairingShowsTheOwnerTheShortCodeOfBothNonces) {
    m_nearbyVisible = [] { return true; };
    m_owner = Owner::grants;
    const NearbyClient client = commit();
    EXPECT_TRUE(QRegularExpression("^[a-f0-9]{64}$").match(client.serverNonce).hasMatch());
    const PeerAnswer paired = post("/pair", nearbyBody(client));
    EXPECT_EQ(paired.status, 200) << paired.raw.constData();
    ASSERT_EQ(m_asked.size(), 1);
    // Both ends can work this out from the server's fingerprint and the two nonces. The order is
    // fixed: server nonce first, client nonce second.
    EXPECT_EQ(m_asked[0].request->code, peerSasCode(m_service->fingerprint(), client.serverNonce, client.nonce));

    // Visibility lost while the owner is asked: no session.
    m_owner = Owner::waits;
    auto waiting = send("/pair", nearbyBody(commit()));
    ASSERT_TRUE(askedTimes(2));
    // The request was accepted while the device was visible, so the refusal shows that visibility
    // is read again after the owner's yes.
    m_nearbyVisible = [] { return false; };
    m_asked[1].answer.complete(m_grant);
    const PeerAnswer hidden = waiting->answer();
    EXPECT_EQ(hidden.status, 403);
    EXPECT_EQ(hidden.error(), kNotApproved);
}

TEST_F(PeerPairingTest, ANearbyRevealMustMatchAFreshCommitFromTheSameAddress) {
    m_nearbyVisible = [] { return true; };
    m_owner = Owner::grants;
    struct Case {
        const char* what;
        int commitFrom;
        int pairFrom;
        bool sameNonce;
        int ageSeconds;
    };
    // Each row breaks one condition and keeps the others. The rows commit from separate addresses,
    // and the clock is set back after each, so the 61 s of the last row do not leak into what
    // follows.
    const Case cases[] = {
        {"other nonce", 2, 2, false, 0},
        {"other address", 3, 4, true, 0},
        {"ask older than 60 s", 5, 5, true, 61},
    };
    for (const Case& c : cases) {
        const QDateTime before = m_now;
        const NearbyClient client = commit(c.commitFrom);
        m_now = m_now.addSecs(c.ageSeconds);
        QJsonObject body = nearbyBody(client);
        if (!c.sameNonce)
            body.insert("nearby", peerSecret());
        const PeerAnswer answer = post("/pair", body, c.pairFrom);
        EXPECT_EQ(answer.status, 403) << c.what;
        EXPECT_EQ(answer.error(), kExpired) << c.what;
        // The ask is used up: not even the right reveal gets through afterwards.
        EXPECT_FALSE(m_pairing->tablesForTesting().nearbyAsks.contains(client.ask)) << c.what;
        // Nonce and address are right this time. In the 61 s row this reveal would also fail by
        // its age, which is why the table is checked as well.
        EXPECT_EQ(post("/pair", nearbyBody(client), c.commitFrom).error(), kExpired) << c.what;
        m_now = before;
    }
    EXPECT_TRUE(m_asked.isEmpty());

    // Malformed commitments and a reused ask id are bad requests.
    const NearbyClient used = commit(6);
    const QString commitment = peerSasCommit(used.nonce);
    // In turn: a commitment in upper case, an ask of 31 characters, and an ask that is still open
    // because it was committed above and not revealed.
    for (const QJsonObject& body : {QJsonObject{{"commit", commitment.toUpper()}, {"ask", newAsk()}},
                                    QJsonObject{{"commit", commitment}, {"ask", newAsk().left(31)}},
                                    QJsonObject{{"commit", commitment}, {"ask", used.ask}}}) {
        const PeerAnswer bad = post("/pair-commit", body, 6);
        EXPECT_EQ(bad.status, 400);
        EXPECT_EQ(bad.error(), "Invalid request");
    }
}

TEST_F(PeerPairingTest, NearbyPairingNeedsThisDeviceToBeVisible) {
    const NearbyClient client;
    const PeerAnswer committed = post("/pair-commit", {{"commit", peerSasCommit(client.nonce)}, {"ask", client.ask}});
    EXPECT_EQ(committed.status, 403);
    EXPECT_EQ(committed.error(), kNotVisible);
    // No commit was accepted for this client, yet the reply names visibility and not an expired
    // ask, so visibility is checked before the ask is looked up.
    const PeerAnswer paired = post("/pair", nearbyBody(client));
    EXPECT_EQ(paired.status, 403);
    EXPECT_EQ(paired.error(), kNotVisible);
}

TEST_F(PeerPairingTest, AnOwnersNoPausesNearbyPairingFromThatAddressForTwoMinutes) {
    m_nearbyVisible = [] { return true; };
    m_owner = Owner::refuses;
    const PeerAnswer refused = post("/pair", nearbyBody(commit(2)), 2);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.error(), kNotApproved);

    const QDateTime at = m_now;
    const QJsonObject again{{"commit", peerSasCommit(peerSecret())}, {"ask", newAsk()}};
    // The pause holds from the moment of the no up to 119 s and is over at exactly 120 s, as the
    // last commit(2) shows.
    for (int seconds : {0, 119}) {
        m_now = at.addSecs(seconds);
        const PeerAnswer paused = post("/pair-commit", again, 2);
        EXPECT_EQ(paused.status, 403) << seconds;
        EXPECT_EQ(paused.error(), kNotApproved) << seconds;
    }
    commit(3); // other addresses go on
    m_now = at.addSecs(120);
    commit(2);
}

TEST_F(PeerPairingTest, AQuietNearbyRequestWithoutAGrantIsNoRefusal) {
    m_nearbyVisible = [] { return true; };
    m_owner = Owner::refuses;
    QJsonObject body = nearbyBody(commit());
    // A quiet request that gets no grant has its own sentence, and its address is not entered in
    // refusedUntil, so the commit() at the end succeeds at once. Without this field the same
    // answer would pause the address for two minutes.
    body.insert("quiet", true);
    const PeerAnswer quiet = post("/pair", body);
    EXPECT_EQ(quiet.status, 403);
    EXPECT_EQ(quiet.error(), "This device asks its owner first");
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_TRUE(m_asked[0].request->quiet);
    EXPECT_FALSE(m_pairing->tablesForTesting().refusedUntil.contains("127.0.0.1"));
    commit();
}

TEST_F(PeerPairingTest, AReleasedInviteOpensAScopedSessionOnceAndItsCancelRevokesIt) {
    // The scope is given as a full path under m_root and comes back to the client as /Docs,
    // relative to the shared root.
    const PeerGrant grant{PeerPermission::read, QStringList{m_root + "/Docs"}, false, std::nullopt};
    const QString link = m_pairing->invite("127.0.0.1", grant, "127.0.0.1");
    const QString prefix = QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=")
                               .arg(m_service->boundPort())
                               .arg(m_service->fingerprint());
    ASSERT_TRUE(link.startsWith(prefix)) << link.toStdString();
    const QString code = link.mid(prefix.size());

    const QJsonObject body = codeBodyWith("code", code);
    auto waiting = send("/pair", body);
    // By now the server has taken the code and holds the pairing until the invite is released.
    // Releasing before this point would leave that wait untested.
    ASSERT_TRUE(runUntil([&] { return m_pairing->tablesForTesting().invitesInUse.contains(code); }));
    drainEvents();
    EXPECT_FALSE(waiting->done());
    m_pairing->releaseInvite(link);
    const PeerAnswer paired = waiting->answer();
    ASSERT_EQ(paired.status, 200) << paired.raw.constData();
    EXPECT_EQ(paired.body.value("permission").toString(), "read");
    EXPECT_EQ(paired.body.value("scope").toArray(), QJsonArray{"/Docs"});
    EXPECT_TRUE(m_asked.isEmpty()); // the owner chose when the invite was made
    const QString token = paired.body.value("token").toString();
    // The entry keeps the token of the session that the invite opened, which links the two when
    // cancelInvite() revokes the session below.
    EXPECT_EQ(m_pairing->tablesForTesting().invitesInUse.value(code)->sessionToken, token);
    EXPECT_EQ(m_granted.size(), 1);

    const PeerAnswer twice = post("/pair", body);
    EXPECT_EQ(twice.status, 403);
    EXPECT_EQ(twice.error(), kExpired);

    m_pairing->cancelInvite(link);
    EXPECT_FALSE(m_service->sessions().contains(token));
}

TEST_F(PeerPairingTest, AnInviteIsUsedUpByAWrongOrLatePresentation) {
    struct Case {
        const char* what;
        int from;
        int ageSeconds;
    };
    const Case cases[] = {{"from another address", 2, 0}, {"after 301 s", 1, 301}};
    for (const Case& c : cases) {
        const QString link = m_pairing->invite("127.0.0.1", m_grant, "127.0.0.1");
        // Released at once, so a refusal below cannot come from a pairing that is still waiting
        // for its release.
        m_pairing->releaseInvite(link);
        const QJsonObject body = codeBodyWith("code", link.section("&code=", 1));
        // The clock is not set back between rows. Each invite is made inside the loop, so its age
        // starts from zero all the same.
        m_now = m_now.addSecs(c.ageSeconds);
        for (int from : {c.from, 1}) {
            const PeerAnswer answer = post("/pair", body, from);
            EXPECT_EQ(answer.status, 403) << c.what << " from " << from;
            EXPECT_EQ(answer.error(), kExpired) << c.what;
        }
    }
    EXPECT_TRUE(m_service->sessions().isEmpty());
}

TEST_F(PeerPairingTest, AnInviteNotReleasedInTimeOrCancelledRefusesItsPairing) {
    // m_now does not move here, so this wait has to run out in real time.
    startService([](SecurePeerOptions& options) { options.inviteReleaseWait = 50ms; });
    QString link = m_pairing->invite("127.0.0.1", m_grant, "127.0.0.1");
    QJsonObject body = codeBodyWith("code", link.section("&code=", 1));
    const PeerAnswer late = post("/pair", body);
    EXPECT_EQ(late.status, 403);
    EXPECT_EQ(late.error(), kExpired);
    EXPECT_TRUE(m_pairing->tablesForTesting().invitesInUse.isEmpty());
    m_pairing->releaseInvite(link); // too late: changes nothing

    // Far longer than the test should take, so the refusal below comes from the cancel and not
    // from the wait running out.
    startService([](SecurePeerOptions& options) { options.inviteReleaseWait = 60s; });
    link = m_pairing->invite("127.0.0.1", m_grant, "127.0.0.1");
    // Just the code is swapped. The ask id is the one sent before, and the new pairing is accepted
    // with it because the earlier one has ended.
    body.insert("code", link.section("&code=", 1));
    auto waiting = send("/pair", body);
    ASSERT_TRUE(runUntil([&] { return !m_pairing->tablesForTesting().invitesInUse.isEmpty(); }));
    m_pairing->cancelInvite(link);
    const PeerAnswer cancelled = waiting->answer();
    EXPECT_EQ(cancelled.status, 403);
    EXPECT_EQ(cancelled.error(), kExpired);

    // Released, then withdrawn while the pairing still works out the scope.
    link = m_pairing->invite("127.0.0.1", {PeerPermission::read, QStringList{m_root + "/Docs"}, false, std::nullopt},
                             "127.0.0.1");
    body.insert("code", link.section("&code=", 1));
    waiting = send("/pair", body);
    ASSERT_TRUE(runUntil([&] { return !m_pairing->tablesForTesting().invitesInUse.isEmpty(); }));
    m_pairing->releaseInvite(link);
    m_pairing->cancelInvite(link);
    const PeerAnswer withdrawn = waiting->answer();
    // The scope may be worked out before the withdrawal lands (a fast worker): then the pairing
    // succeeded and the withdrawal revoked its session. Either way no access is left.
    if (withdrawn.status != 200) {
        EXPECT_EQ(withdrawn.status, 403);
        EXPECT_EQ(withdrawn.error(), kExpired);
    }
    EXPECT_TRUE(m_service->sessions().isEmpty());
}

TEST_F(PeerPairingTest, TheSixthPairFromOneAddressWithinAMinuteIsRefusedEvenWithTheRightCode) {
    m_owner = Owner::grants;
    const QJsonObject wrong = codeBodyWith("code", peerSecret());
    // Five wrong tries fill the allowance of this address. The right code is then refused as well,
    // so the limit is applied before the code is looked at.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post("/pair", wrong).error(), kExpired);
    const QDateTime at = m_now;
    // Tries that are exactly 60 s old still count, and at 61 s they have dropped out. The call
    // from address 2 in between has a count of its own.
    for (int seconds : {0, 60}) {
        m_now = at.addSecs(seconds);
        const PeerAnswer limited = post("/pair", codeBody());
        EXPECT_EQ(limited.status, 429) << seconds;
        EXPECT_EQ(limited.error(), kTryLater) << seconds;
    }
    EXPECT_EQ(post("/pair", codeBody(), 2).status, 200);
    m_now = at.addSecs(61);
    EXPECT_EQ(post("/pair", codeBody()).status, 200);
}

TEST_F(PeerPairingTest, CommitsAreLimitedPerAddressAndInTotalWithinAMinute) {
    m_nearbyVisible = [] { return true; };
    const auto tryCommit = [&](int from) {
        return post("/pair-commit", {{"commit", peerSasCommit(peerSecret())}, {"ask", newAsk()}}, from);
    };
    for (int i = 0; i < PairingFeature::commitLimitPerAddress; ++i)
        EXPECT_EQ(tryCommit(2).status, 200);
    // A refused commit does not use up the total: five from address 2 and five from each of the
    // next three make 20 accepted, and this one is not among them.
    const PeerAnswer perAddress = tryCommit(2);
    EXPECT_EQ(perAddress.status, 429);
    EXPECT_EQ(perAddress.error(), kTryLater);
    for (int from : {3, 4, 5})
        for (int i = 0; i < PairingFeature::commitLimitPerAddress; ++i)
            EXPECT_EQ(tryCommit(from).status, 200) << from;
    EXPECT_EQ(tryCommit(6).status, 429); // the 21st in total
    // Commits are free again at exactly 60 s, one second earlier than tries at /pair.
    m_now = m_now.addSecs(60);
    EXPECT_EQ(tryCommit(6).status, 200);
    EXPECT_EQ(tryCommit(2).status, 200);
}

TEST_F(PeerPairingTest, AnOwnerWhoDoesNotAnswerInTimeGivesNoAccessAndALateAnswerIsDropped) {
    // The deadline for a question already before the owner passes in real time, as m_now stands
    // still in this test.
    startService([](SecurePeerOptions& options) { options.ownerDeadline = 50ms; });
    m_nearbyVisible = [] { return true; };
    const PeerAnswer timedOut = post("/pair", nearbyBody(commit()));
    EXPECT_EQ(timedOut.status, 403);
    EXPECT_EQ(timedOut.error(), kNotApproved);
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_TRUE(m_asked[0].request->abandoned.isCompleted());
    // The caller has had its refusal by now, so this yes must not open a session that nobody asked
    // for any more.
    m_asked[0].answer.complete(m_grant);
    drainEvents();
    EXPECT_TRUE(m_service->sessions().isEmpty());
    EXPECT_FALSE(m_pairing->tablesForTesting().refusedUntil.contains("127.0.0.1")); // silence is not a no
}

TEST_F(PeerPairingTest, OwnerQuestionsRunOneAtATimeAndTimeInLineCountsTowardsTheDeadline) {
    auto first = send("/pair", codeBody("First"), 2);
    ASSERT_TRUE(askedTimes(1));
    // Each waits to be in line (its ask is cancellable from then on) before the next is sent.
    auto second = send("/pair", codeBody("Second"), 3);
    ASSERT_TRUE(runUntil([&] { return m_pairing->tablesForTesting().askCancels.size() == 2; }));
    auto third = send("/pair", codeBody("Third"), 4);
    ASSERT_TRUE(runUntil([&] { return m_pairing->tablesForTesting().askCancels.size() == 3; }));
    drainEvents();
    // The two in line are known to the pairing tables but have not reached askPairing, so m_asked
    // holds just the first.
    EXPECT_EQ(m_asked.size(), 1);
    m_asked[0].answer.complete(m_grant);
    EXPECT_EQ(first->answer().status, 200);
    ASSERT_TRUE(askedTimes(2));
    EXPECT_EQ(m_asked[1].request->name, "Second");

    // The third has waited in line past its three minutes: it is never put to the owner.
    m_now = m_now.addSecs(181);
    m_asked[1].answer.complete(m_grant);
    // The second question was already before the owner when the clock jumped, so it still
    // succeeds. The third has its time in line checked when its turn comes: 181 s against 180 s
    // allowed.
    EXPECT_EQ(second->answer().status, 200);
    const PeerAnswer tooLate = third->answer();
    EXPECT_EQ(tooLate.status, 403);
    EXPECT_EQ(tooLate.error(), kNotApproved);
    EXPECT_EQ(m_asked.size(), 2);
}

TEST_F(PeerPairingTest, PairCancelEndsAWaitingQuestionAndDropsTheNearbyAsk) {
    QJsonObject asking = codeBody();
    auto waiting = send("/pair", asking);
    ASSERT_TRUE(askedTimes(1));
    QJsonObject queued = codeBody();
    auto inLine = send("/pair", queued, 2);
    ASSERT_TRUE(runUntil([&] { return m_pairing->tablesForTesting().askCancels.size() == 2; }));

    // The one in line has to go first. If the active question were cancelled before it, the next
    // would move up and be asked, and m_asked would hold two.
    for (const QJsonObject& body : {queued, asking}) {
        const PeerAnswer cancelled = post("/pair-cancel", {{"ask", body.value("ask")}});
        EXPECT_EQ(cancelled.status, 200);
        EXPECT_EQ(cancelled.body, (QJsonObject{{"cancelled", true}}));
    }
    for (auto* request : {inLine.get(), waiting.get()}) {
        const PeerAnswer answer = request->answer();
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.error(), kNotApproved);
    }
    EXPECT_EQ(m_asked.size(), 1); // the one in line was never asked
    EXPECT_TRUE(m_asked[0].request->abandoned.isCompleted());
    // A question that has ended takes its entry with it; a leftover would keep an ask cancellable
    // after its pairing is over.
    EXPECT_TRUE(m_pairing->tablesForTesting().askCancels.isEmpty());

    m_nearbyVisible = [] { return true; };
    const NearbyClient client = commit(3);
    // The reply is not checked here. The reveal below shows the effect: it fails although the
    // nonce and address are right and the ask is fresh.
    post("/pair-cancel", {{"ask", client.ask}}, 3);
    EXPECT_EQ(post("/pair", nearbyBody(client), 3).error(), kExpired);
}

TEST_F(PeerPairingTest, DeviceNamesAreTrimmedAndCheckedAndTheIdMustDiffer) {
    m_owner = Owner::grants;
    struct Case {
        const char* what;
        QJsonValue name;
        int status;
        QString error; // or the name the session keeps
    };
    // Eighty characters is the longest name accepted, and a missing name gets a default. A name of
    // the wrong JSON type is answered with a 500 and not as a bad request.
    const Case cases[] = {
        {"81 characters", QString(81, 'x'), 400, "Invalid request"},
        {"80 characters", QString(80, 'x'), 200, QString(80, 'x')},
        {"empty", "", 400, "Invalid request"},
        {"blanks only", "   ", 400, "Invalid request"},
        {"a tab", "My\tPhone", 400, "Invalid request"},
        {"surrounded by blanks", "  My Phone  ", 200, "My Phone"},
        {"missing", QJsonValue::Undefined, 200, "Other device"},
        {"not a text", 42, 500, "Operation could not complete"},
    };
    int from = 10;
    for (const Case& c : cases) {
        // Nine pairings from one address would run into the limit of five a minute, so each has
        // its own: 11 to 18 here, then 19 for the id clash.
        const PeerAnswer answer = post("/pair", codeBodyWith("name", c.name), ++from);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (c.status == 200) {
            const PeerSession* session = m_service->sessions().find(answer.body.value("token").toString());
            ASSERT_NE(session, nullptr) << c.what;
            EXPECT_EQ(session->name, c.error) << c.what;
        } else {
            EXPECT_EQ(answer.error(), c.error) << c.what;
        }
    }

    const PeerAnswer clash = post("/pair", codeBodyWith("id", kOwnId), ++from);
    EXPECT_EQ(clash.status, 403);
    EXPECT_EQ(clash.error(), "Both devices have the same Parvolan id");
}

TEST_F(PeerPairingTest, PairingBackIsOfferedOnlyTowardsTheAskingAddress) {
    m_owner = Owner::grants;
    QStringList calledBack;
    m_connectBack = [&](QString link, QString) { calledBack.append(link); };
    // A link to 127.0.0.<n> padded to `length` characters.
    const auto linkTo = [](int n, int length) {
        return QStringLiteral("https://127.0.0.%1:45678/velk-peer#code=").arg(n).leftJustified(length, 'x');
    };
    struct Case {
        int from;
        QJsonValue back;
        bool calledBack;
    };
    // A link is called when its host is the asking address and it is shorter than 600 characters:
    // 599 passes, 600 does not. The last row sends a number instead of a text.
    const Case cases[] = {
        {11, linkTo(11, 80), true},
        {12, linkTo(99, 80), false},
        {13, linkTo(13, 599), true},
        {14, linkTo(14, 600), false},
        {15, 7, false},
    };
    for (const Case& c : cases) {
        calledBack.clear();
        // An unusable link does not spoil the pairing: the reply is 200 in each row, and the link
        // is simply not called.
        EXPECT_EQ(post("/pair", codeBodyWith("back", c.back), c.from).status, 200) << c.from;
        EXPECT_EQ(calledBack, c.calledBack ? QStringList{c.back.toString()} : QStringList()) << c.from;
    }
    // Each row asked the owner once and in order, so index 0 is the usable link and index 4 the
    // number.
    EXPECT_TRUE(m_asked[0].request->offersBack);
    EXPECT_FALSE(m_asked[4].request->offersBack);
}

// The same pairings as another device's client makes them, over its pinned TLS.
class PeerLinkTest : public PeerPairingTest {
protected:
    // Reads the port, fingerprint and code at the time of the call, so a client made from the link
    // goes on using that code after the clock or the code has moved on.
    QString codeLink() const {
        return QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
            .arg(m_service->boundPort())
            .arg(m_service->fingerprint(), m_service->code());
    }
    std::unique_ptr<SecurePeerClient> nearbyClient() const {
        return SecurePeerClient::nearby(QStringLiteral("127.0.0.1"), m_service->fingerprint(),
                                        m_service->boundPort());
    }
    // The device's refusal of a pairing: its status and sentence (0 when it paired).
    static std::pair<int, QString> refusalOf(SecurePeerClient& client) {
        try {
            await(client.pair(QStringLiteral("Desk"), kPeerId));
        } catch (const PeerRequestException& e) {
            // Inside the handler std::current_exception() still refers to e. The check makes sure
            // that the general error text passes the device's sentence on unchanged.
            EXPECT_EQ(peerErrorText(std::current_exception()), e.message());
            return {e.status(), e.message()};
        }
        return {0, {}};
    }
};

TEST_F(PeerLinkTest, ACodeLinkPairsAndItsTokenWorksOnTheRoutesUntilTheSessionExpires) {
    m_owner = Owner::grants;
    PeerRouteRule listing;
    listing.method = "GET";
    listing.path = QStringLiteral("/list");
    // The handler is a coroutine, so it takes call by value: its frame keeps the call alive while
    // the reply is being sent.
    m_service->installRoute(listing, [this](PeerCall call) -> QCoro::Task<void> {
        const QJsonObject listed{{"listed", true}};
        co_await m_service->json(call, 200, listed);
    });
    const auto words = std::make_shared<PeerWords>();
    // These words travel with the pairing and become the features of the session on the server,
    // which is checked further down.
    words->declare(nullptr, {QStringLiteral("inbox"), QStringLiteral("stripes")});
    SecurePeerClient::Options announcing;
    announcing.words = words;
    SecurePeerClient client(codeLink(), announcing);
    await(client.pair(QStringLiteral("Desk"), kPeerId));
    EXPECT_EQ(client.token().size(), 64);
    EXPECT_EQ(client.peerId(), kOwnId);
    EXPECT_EQ(client.permission(), PeerPermission::edit);
    EXPECT_EQ(client.peerPlatform(), QStringLiteral("linux"));
    EXPECT_EQ(client.peerFeatures(), (QSet<QString>{QStringLiteral("roads"), QStringLiteral("direct"), QStringLiteral("relay")}));
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_EQ(m_asked[0].request->name, "Desk");

    EXPECT_TRUE(await(client.json("/list")).value("listed").toBool());
    const PeerSession* session = m_service->sessions().find(client.token());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->deviceId, kPeerId);
    EXPECT_EQ(session->features, (QSet<QString>{QStringLiteral("inbox"), QStringLiteral("stripes")}));

    // After 899 s the session still answers, and after another 901 s without use it does not,
    // which puts the idle limit at about fifteen minutes. The client closes itself on that
    // refusal.
    m_now = m_now.addSecs(899);
    EXPECT_TRUE(await(client.json("/list")).value("listed").toBool());
    m_now = m_now.addSecs(901);
    EXPECT_THROW(await(client.json("/list")), PeerAccessException);
    EXPECT_TRUE(client.closed());
}

TEST_F(PeerLinkTest, ANearbyClientShowsTheSameShortCodeAsTheOwnerIsAskedWithAndLeavesWithGoodbye) {
    m_nearbyVisible = [] { return true; };
    m_owner = Owner::grants;
    const auto client = nearbyClient();
    // exchange() comes before pair() because the code has to be on show before the owner is asked.
    // Tests that call pair() alone still get a complete nearby pairing.
    const QString sas = await(client->exchange());
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("\\d{3} \\d{3}")).match(sas).hasMatch());
    await(client->pair(QStringLiteral("Desk"), kPeerId));
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_EQ(m_asked[0].request->code, sas);
    EXPECT_EQ(m_service->sessions().size(), 1);

    // Leaving ends the session on the server at once instead of letting it go idle.
    await(client->leave());
    EXPECT_TRUE(client->closed());
    EXPECT_TRUE(m_service->sessions().isEmpty());
}

TEST_F(PeerLinkTest, RefusalsReachTheClientAsTheDevicesOwnSentences) {
    m_nearbyVisible = [] { return true; };
    // The fingerprint in the link stays right, so the connection is made and the refusal is about
    // the code alone.
    SecurePeerClient wrong(QString(codeLink()).replace(m_service->code(), QString(64, 'e')));
    EXPECT_EQ(refusalOf(wrong), std::make_pair(403, QStringLiteral("Pairing expired or invalid")));

    m_owner = Owner::grants;
    // The client holds the code from before the clock moves. With the owner set to grant, age is
    // the reason left to refuse it.
    SecurePeerClient late(codeLink());
    m_now = m_now.addSecs(301);
    EXPECT_EQ(refusalOf(late), std::make_pair(403, QStringLiteral("Pairing expired or invalid")));

    // The owner says no to a nearby pairing: that address then waits two minutes.
    m_owner = Owner::refuses;
    EXPECT_EQ(refusalOf(*nearbyClient()), std::make_pair(403, QStringLiteral("Owner did not approve access")));
    // The same sentence with another cause: this client meets the pause and the owner is not
    // asked, as the count of one question shows. The temporary client lives until the end of the
    // full expression, so the reference to it stays valid.
    EXPECT_EQ(refusalOf(*nearbyClient()), std::make_pair(403, QStringLiteral("Owner did not approve access")));
    EXPECT_EQ(m_asked.size(), 1);
    m_now = m_now.addSecs(121);
    m_owner = Owner::grants;
    EXPECT_EQ(refusalOf(*nearbyClient()).first, 0);
}

TEST_F(PeerLinkTest, AnOwnerWhoDoesNotAnswerInTimeRefusesTheClient) {
    // To the client silence looks like a no: both give this status and sentence.
    startService([](SecurePeerOptions& options) { options.ownerDeadline = 100ms; });
    SecurePeerClient client(codeLink());
    EXPECT_EQ(refusalOf(client), std::make_pair(403, QStringLiteral("Owner did not approve access")));
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_TRUE(m_asked[0].request->abandoned.isCompleted());
}

TEST_F(PeerLinkTest, AnInvitePairsOnceAfterItsReleaseAndTheSixthTryInAMinuteIsRefused) {
    const QString link = m_pairing->invite(QStringLiteral("127.0.0.1"), m_grant, QStringLiteral("127.0.0.1"));
    SecurePeerClient first(link);
    bool paired = false;
    // The pairing is started without await(), which would block before the test could release the
    // invite. The lambda captures nothing, since its temporary object is gone once the call
    // returns while the coroutine still runs; the client and the flag come in as references to
    // locals that must outlive it.
    [](SecurePeerClient& client, bool& done) -> QCoro::Task<void> {
        const QString name = QStringLiteral("Desk");
        const QString id = kPeerId;
        co_await client.pair(name, id);
        done = true;
    }(first, paired);
    ASSERT_TRUE(runUntil([&] { return !m_pairing->tablesForTesting().invitesInUse.isEmpty(); }));
    m_pairing->releaseInvite(link);
    ASSERT_TRUE(runUntil([&] { return paired; }));
    EXPECT_TRUE(m_asked.isEmpty()); // an invite was approved when it was made
    SecurePeerClient second(link);
    EXPECT_EQ(refusalOf(second), std::make_pair(403, QStringLiteral("Pairing expired or invalid")));

    // Two tries so far from this address; three more wrong ones, then the right code is refused.
    for (int i = 0; i < 3; ++i) {
        SecurePeerClient wrong(QString(codeLink()).replace(m_service->code(), QString(64, 'e')));
        EXPECT_EQ(refusalOf(wrong).first, 403);
    }
    m_owner = Owner::grants;
    // The same client gets through later, so a 429 does not close it. Its code is 61 s old by
    // then, well inside the five minutes.
    SecurePeerClient right(codeLink());
    EXPECT_EQ(refusalOf(right), std::make_pair(429, QStringLiteral("Try again later")));
    m_now = m_now.addSecs(61);
    EXPECT_EQ(refusalOf(right).first, 0);
}

TEST(PeerPairingCodes, TheShortCodeIsSixDigitsWithABlankAndKeepsLeadingZeros) {
    const QString fingerprint(32, QChar('a')), server = QString("cd").repeated(32);
    // Known answers pin the labels both ends must share.
    EXPECT_EQ(peerSasCode(QString("ab").repeated(32), server, QString("ef").repeated(32)), "787 184");
    // 460 is 1cc in hex, padded here to 64 digits. The number for this nonce is 805, which shows
    // that the code is filled up with zeros to six digits and then split in the middle.
    EXPECT_EQ(peerSasCode(QString("ab").repeated(32), server, QString::number(460, 16).rightJustified(64, '0')),
              "000 805");
    const QRegularExpression form("^\\d{3} \\d{3}$");
    // The 200 client nonces differ in their last two hex digits, which run from 00 to c7, and each
    // must still give two groups of three digits.
    for (int i = 0; i < 200; ++i) {
        const QString code = peerSasCode(fingerprint, server, QString::number(i, 16).rightJustified(64, '0'));
        EXPECT_TRUE(form.match(code).hasMatch()) << code.toStdString();
    }
    // The commitment is worked out from the nonce alone, so it can be computed again from the
    // revealed nonce and compared. Its hex is in lower case, and the server refuses the same text
    // in upper case.
    EXPECT_EQ(peerSasCommit(QString("ef").repeated(32)),
              "8b46e2ac737d4d626a809705d69fdbdfddaf40c29f58e15289e6ace49191362b");
}

TEST(PeerPairingCodes, ClientAddressesAreWrittenAsPlainIpv4) {
    const std::pair<QHostAddress, QString> cases[] = {
        {QHostAddress("127.0.0.2"), "127.0.0.2"},
        {QHostAddress("::ffff:10.0.0.7"), "10.0.0.7"},
        {QHostAddress("fe80::1"), "fe80::1"},
        {QHostAddress(), "unknown"},
    };
    for (const auto& [address, text] : cases)
        EXPECT_EQ(PeerServerState::addressText(address), text);
}

} // namespace
