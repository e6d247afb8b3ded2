#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/peer/common/peer_error_text.h"
#include "tests/support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

const SelfSignedIdentity& identityA() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("peer a"), 2048, 3650, "1"});
    return identity;
}
const SelfSignedIdentity& identityB() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("peer b"), 2048, 3650, "2"});
    return identity;
}
QString fingerprintOf(const SelfSignedIdentity& identity) {
    return certificateFingerprint(QSslCertificate(identity.certPem, QSsl::Pem).toDer());
}

const QString kCode = QString(64, QLatin1Char('c'));
const QString kPeerId = QStringLiteral("0123456789abcdef0123456789abcdef");

// What the fake device saw of one request.
struct Seen {
    QByteArray method;
    QString path;
    QHash<QByteArray, QByteArray> headers;
    QJsonObject body;
};

// What the fake device answers.
struct Answer {
    Answer(int status = 200, QJsonObject body = {}, QList<QPair<QByteArray, QByteArray>> headers = {},
           QByteArray raw = {})
        : status(status)
        , body(std::move(body))
        , headers(std::move(headers))
        , raw(std::move(raw)) {}
    int status;
    QJsonObject body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray raw; // sent instead of the JSON body when set
};

// Another device's server as far as a client can tell: TLS with a given certificate, and an
// answer for each request that the test decides.
class FakePeer {
public:
    explicit FakePeer(const SelfSignedIdentity& identity, QHostAddress address = QHostAddress::LocalHost) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(identity.certPem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Rsa, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        http::ServerOptions options;
        options.address = address;
        options.tls = tls;
        m_server = std::make_unique<http::Server>(
            options, [this](http::Request& request, http::Response& response) { return handle(request, response); });
        EXPECT_TRUE(m_server->start());
    }
    ~FakePeer() { m_server->stop(true); }

    quint16 port() const { return m_server->serverPort(); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port()); }

    std::function<Answer(const Seen&)> answer = [](const Seen&) { return Answer{}; };
    QList<Seen> seen;
    // When set, answers wait for it.
    std::optional<toolkit::Completer<void>> hold;
    QString holdPath; // empty: every path waits

private:
    QCoro::Task<void> handle(http::Request& request, http::Response& response) {
        Seen one;
        one.method = request.method();
        one.path = request.path();
        for (const QByteArray name : {"authorization", "x-velk-op", "x-velk-features", "x-velk-for", "content-type"}) {
            if (request.hasHeader(name))
                one.headers.insert(name, request.header(name));
        }
        const QByteArray body = co_await request.readAll(1 << 20, 5000ms);
        one.body = QJsonDocument::fromJson(body).object();
        seen.append(one);
        if (hold && (holdPath.isEmpty() || holdPath == one.path)) {
            const toolkit::Completer<void> wait = *hold;
            co_await wait;
        }
        const Answer out = answer(one);
        for (const auto& [name, value] : out.headers)
            response.setHeader(name, value);
        const QByteArray bytes = out.raw.isNull() ? QJsonDocument(out.body).toJson(QJsonDocument::Compact) : out.raw;
        co_await response.send(out.status, "application/json", bytes);
    }

    std::unique_ptr<http::Server> m_server;
};

QString inviteLink(quint16 port, const QString& fingerprint) {
    return QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3").arg(port).arg(fingerprint, kCode);
}

// Runs a task and answers the failure it ended with (null when it succeeded).
template <typename T> std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <typename E> const E* as(const std::exception_ptr& failure, std::unique_ptr<E>& keep) {
    try {
        std::rethrow_exception(failure);
    } catch (const E& e) {
        keep = std::make_unique<E>(e);
    } catch (...) {
    }
    return keep.get();
}

int statusOf(const std::exception_ptr& failure) {
    std::unique_ptr<PeerRequestException> kept;
    const auto* request = as<PeerRequestException>(failure, kept);
    return request ? request->status() : -1;
}

QString messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PeerRequestException& e) {
        return e.message();
    } catch (const PeerAccessException& e) {
        return e.message();
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (const PeerFormatException& e) {
        return e.message();
    } catch (const PeerNetworkException& e) {
        return e.message();
    } catch (...) {
    }
    return {};
}

// Starts a GET without waiting for it; `out` holds the answer once it came.
void startJson(SecurePeerClient& client, QString path, std::optional<QJsonObject>& out) {
    [](SecurePeerClient& c, QString p, std::optional<QJsonObject>& answer) -> QCoro::Task<void> {
        answer = co_await c.json(p);
    }(client, std::move(path), out);
}

// Starts a "/list" call that records how it ended, for calls that are meant to fail.
void startListCall(SecurePeerClient& client, std::exception_ptr& failure, bool& ended) {
    [](SecurePeerClient& c, std::exception_ptr& out, bool& done) -> QCoro::Task<void> {
        try {
            const QString path = QStringLiteral("/list");
            co_await c.json(path);
        } catch (...) {
            out = std::current_exception();
        }
        done = true;
    }(client, failure, ended);
}

// A free loopback port that nothing listens on.
quint16 deadPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class PeerClientTest : public ::testing::Test {
protected:
    // A client of `peer` that has paired: it holds a token, and the peer announces `features`.
    std::unique_ptr<SecurePeerClient> pairedClient(FakePeer& peer, QStringList features = {}) {
        auto client = std::make_unique<SecurePeerClient>(inviteLink(peer.port(), fingerprintOf(identityA())), options());
        peer.answer = [features](const Seen&) {
            return Answer{200,
                          {{"token", "t0ken"}, {"id", kPeerId}, {"permission", "read"},
                           {"platform", "linux"}, {"features", QJsonArray::fromStringList(features)}}};
        };
        await(client->pair(QStringLiteral("Desk"), QString(32, QLatin1Char('a'))));
        peer.seen.clear();
        return client;
    }
    SecurePeerClient::Options options() {
        SecurePeerClient::Options out;
        out.nowMs = [this] { return m_nowMs; };
        out.words = m_words;
        return out;
    }

    qint64 m_nowMs = 1'000'000;
    // What this side announces: whatever its parts declared.
    std::shared_ptr<PeerWords> m_words = [] {
        auto words = std::make_shared<PeerWords>();
        words->declare(nullptr, {QStringLiteral("relay"), QStringLiteral("inbox")});
        return words;
    }();
};

TEST(PeerClientLinks, ReadsInviteAndMyCodeLinksAndRefusesTheRest) {
    const QString fp(64, QLatin1Char('f'));
    const QString code(64, QLatin1Char('0'));
    const QString myCode = QStringLiteral("https://parvolan.invalid/connect/p#v=1&h=192.168.1.20:45678&fp=%1&c=%2")
                               .arg(fp, code);
    struct Case {
        QString link;
        bool accepted;
        QString base;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {QStringLiteral("  https://10.0.0.5:45678/velk-peer#fp=%1&code=%2 ").arg(fp, code), true,
         "https://10.0.0.5:45678/", std::nullopt},
        // Parameters in the query are not read: fingerprint and code are then missing.
        {QStringLiteral("https://10.0.0.5:45678/velk-peer?fp=%1&code=%2").arg(fp, code), false, {}, {}},
        {QStringLiteral("https://10.0.0.5:45678/velk-peer#fp=%1&code=%2").arg(fp.toUpper(), code), false, {}, {}},
        {QStringLiteral("http://10.0.0.5:45678/velk-peer#fp=%1&code=%2").arg(fp, code), false, {}, {}},
        {QStringLiteral("https://me@10.0.0.5:45678/velk-peer#fp=%1&code=%2").arg(fp, code), false, {}, {}},
        {myCode + "&n=Kitchen%20laptop", true, "https://192.168.1.20:45678/", QStringLiteral("Kitchen laptop")},
        {myCode + "&n=" + QString(41, QLatin1Char('x')), true, "https://192.168.1.20:45678/", std::nullopt},
        {myCode + "&n=a%09b", true, "https://192.168.1.20:45678/", std::nullopt},
        {QString(myCode).replace("v=1", "v=2"), false, {}, {}},
        {QString(myCode).replace("h=192.168.1.20:45678&", ""), false, {}, {}},
        {QString(myCode).replace("192.168.1.20:45678", "example.com:45678"), false, {}, {}},
        {QString(myCode).replace("192.168.1.20:45678", "192.168.1.256:45678"), false, {}, {}},
        {QString(myCode).replace("192.168.1.20:45678", "192.168.1.20:0"), false, {}, {}},
        {"not a link at all", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        try {
            SecurePeerClient client(c.link);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(client.base().toString(), c.base);
            EXPECT_EQ(client.linkName(), c.name);
            EXPECT_EQ(client.fingerprint(), fp);
            EXPECT_TRUE(client.nonce().isEmpty());
            EXPECT_EQ(client.askId().size(), 32);
        } catch (const PeerFormatException& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.message(), SecurePeerClient::kBadLink);
        }
    }
}

TEST(PeerClientLinks, HeardDevicesNeedAWellFormedAddress) {
    const QString fp(64, QLatin1Char('a'));
    const auto client = SecurePeerClient::nearby(QStringLiteral("192.168.1.7"), fp, 45678);
    EXPECT_EQ(client->base().toString(), "https://192.168.1.7:45678/");
    EXPECT_EQ(client->nonce().size(), 64);
    EXPECT_TRUE(client->code().isEmpty());
    struct Case {
        QString host;
        QString fingerprint;
        int port;
    };
    for (const Case& c : {Case{"192.168.1.7", fp.toUpper(), 45678}, Case{"192.168.1.7", fp, 0},
                          Case{"192.168.1.7", fp, 70000}, Case{"phone.local", fp, 45678}}) {
        EXPECT_THROW(SecurePeerClient::nearby(c.host, c.fingerprint, c.port), PeerFormatException);
    }
}

TEST_F(PeerClientTest, TrustsOnlyThePinnedCertificateAndFollowsNoRedirect) {
    FakePeer right(identityA());
    FakePeer wrong(identityB());
    SecurePeerClient client(inviteLink(right.port(), fingerprintOf(identityA())), options());
    right.answer = [](const Seen&) { return Answer{200, {{"hello", "there"}}}; };
    EXPECT_EQ(await(client.json("/hello")).value("hello").toString(), "there");

    // Same fingerprint expected, another certificate presented: the handshake fails.
    SecurePeerClient fooled(inviteLink(wrong.port(), fingerprintOf(identityA())), options());
    const std::exception_ptr failure = failureOf(fooled.json("/hello"));
    std::unique_ptr<PeerNetworkException> network;
    ASSERT_NE(as<PeerNetworkException>(failure, network), nullptr) << messageOf(failure).toStdString();
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::tls);
    EXPECT_TRUE(wrong.seen.isEmpty());

    right.answer = [&](const Seen& seen) {
        if (seen.path == "/moved")
            return Answer{302, {}, {{"Location", (right.base() + "elsewhere").toLatin1()}}, ""};
        return Answer{200, {{"followed", true}}};
    };
    right.seen.clear();
    EXPECT_EQ(statusOf(failureOf(client.json("/moved"))), 302);
    ASSERT_EQ(right.seen.size(), 1);
    EXPECT_EQ(right.seen[0].path, "/moved");
}

TEST_F(PeerClientTest, ThePinnedCertificateCountsOnlyOnTheClientsOwnRoadsAndLanePorts) {
    // Both listen on every loopback address, so 127.0.0.2 reaches the same servers with the
    // same certificate: only where the client is allowed to look differs.
    FakePeer road(identityA(), QHostAddress::AnyIPv4);
    FakePeer lane(identityA(), QHostAddress::AnyIPv4);
    road.answer = lane.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    SecurePeerClient client(inviteLink(road.port(), fingerprintOf(identityA())), options());
    const auto outcome = [&](const QString& host, quint16 port) -> QString {
        const std::exception_ptr failure = failureOf(client.requestVia(peerRoad(host, port), "/hello", {}));
        if (!failure)
            return QStringLiteral("accepted");
        std::unique_ptr<PeerNetworkException> network;
        const auto* refused = as<PeerNetworkException>(failure, network);
        return refused && refused->kind() == PeerNetworkException::Kind::tls ? QStringLiteral("refused")
                                                                            : QStringLiteral("other failure");
    };
    struct Case {
        const char* what;
        QString host;
        quint16 port;
        bool lanePortsSet;
        QString expected;
    };
    const QString own = QStringLiteral("127.0.0.1");
    const QString other = QStringLiteral("127.0.0.2");
    const Case cases[] = {
        {"the road itself", own, road.port(), false, "accepted"},
        {"the road's port on another host", other, road.port(), false, "refused"},
        {"another port on the road's host", own, lane.port(), false, "refused"},
        {"a lane port on the road's host", own, lane.port(), true, "accepted"},
        {"a lane port on another host", other, lane.port(), true, "refused"},
    };
    for (const Case& c : cases) {
        client.setLanePorts(c.lanePortsSet ? QSet<int>{lane.port()} : QSet<int>{});
        EXPECT_EQ(outcome(c.host, c.port), c.expected) << c.what;
    }
    EXPECT_EQ(lane.seen.size(), 1);
}

TEST_F(PeerClientTest, SendsItsHeadersAndReadsThePeersOnEveryAnswer) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    EXPECT_EQ(client->token(), "t0ken");
    EXPECT_EQ(client->peerId(), kPeerId);
    EXPECT_EQ(client->peerPlatform(), QStringLiteral("linux"));

    int accessChanges = 0;
    int featureChanges = 0;
    client->setOnAccessChanged([&] { ++accessChanges; });
    client->setOnFeaturesChanged([&] { ++featureChanges; });
    QStringList twenty;
    for (char c = 'a'; c < 'a' + 20; ++c)
        twenty.append(QStringLiteral("f") + QLatin1Char(c));
    peer.answer = [&](const Seen&) {
        return Answer{200, {}, {{"x-velk-access", "edit"},
                                {"x-velk-features", ("Inbox," + QString(33, 'x') + "," + twenty.join(',')).toLatin1()}}};
    };
    await(client->json("/list", std::nullopt, QUrlQuery("path=/Docs")));
    ASSERT_EQ(peer.seen.size(), 1);
    EXPECT_EQ(peer.seen[0].method, "GET");
    EXPECT_EQ(peer.seen[0].headers.value("authorization"), "Bearer t0ken");
    EXPECT_EQ(peer.seen[0].headers.value("x-velk-features"), QByteArray("inbox,relay"));
    EXPECT_FALSE(peer.seen[0].headers.contains("x-velk-op"));
    EXPECT_EQ(client->permission(), PeerPermission::edit);
    // Of the first 16 items, the two malformed words are dropped.
    EXPECT_EQ(client->peerFeatures(), QSet<QString>(twenty.begin(), twenty.begin() + 14));
    EXPECT_EQ(accessChanges, 1);
    EXPECT_EQ(featureChanges, 1);

    // A peer without "roads" gets no operation id; once it announces it, every POST has one.
    peer.answer = [](const Seen&) { return Answer{200, {}, {{"x-velk-features", "inbox,roads"}}}; };
    await(client->json("/mkdir", QJsonObject{{"path", "/A"}}));
    EXPECT_FALSE(peer.seen.last().headers.contains("x-velk-op"));
    await(client->json("/mkdir", QJsonObject{{"path", "/B"}}));
    EXPECT_TRUE(QRegularExpression("^[a-f0-9]{32}$").match(peer.seen.last().headers.value("x-velk-op")).hasMatch());
    EXPECT_EQ(peer.seen.last().body.value("path").toString(), "/B");
    EXPECT_TRUE(peer.seen.last().headers.value("content-type").startsWith("application/json"));
}

TEST_F(PeerClientTest, TurnsEveryOtherStatusIntoATypedFailure) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    struct Case {
        const char* what;
        Answer answer;
        int status;
        QString message;
    };
    const Case cases[] = {
        {"partial without asking", {206, {{"x", 1}}}, 206, "Connection failed"},
        {"refusal sentence", {400, {{"error", "Invalid path"}}}, 400, "Invalid path"},
        {"error that is not JSON", {500, {}, {}, "<html>oops</html>"}, 500, "Connection failed"},
        {"error that is not a string", {404, {{"error", 7}}}, 404, "Connection failed"},
        {"other 403", {403, {{"error", "Read-only access"}}}, 403, "Read-only access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.answer = [&](const Seen&) { return c.answer; };
        const std::exception_ptr failure = failureOf(client->json("/x"));
        EXPECT_EQ(statusOf(failure), c.status);
        EXPECT_EQ(messageOf(failure), c.message);
        EXPECT_FALSE(client->closed());
    }

    PeerRequestOptions partial;
    partial.partial = true;
    peer.answer = [](const Seen&) { return Answer{206, {}, {}, "abc"}; };
    auto reply = await(client->requestVia(client->road(), "/file", partial));
    EXPECT_EQ(reply->status(), 206);
    EXPECT_EQ(await(reply->readAll()), "abc");

    peer.answer = [](const Seen&) { return Answer{403, {{"error", "Access expired or revoked"}}}; };
    std::unique_ptr<PeerAccessException> access;
    ASSERT_NE(as<PeerAccessException>(failureOf(client->json("/x")), access), nullptr);
    EXPECT_EQ(access->message(), "Access expired or revoked");
    EXPECT_TRUE(client->closed());
    EXPECT_EQ(messageOf(failureOf(client->json("/x"))), "This connection ended");
}

TEST_F(PeerClientTest, ARevokedAnswerWithoutATokenDoesNotCloseTheClient) {
    FakePeer peer(identityA());
    SecurePeerClient client(inviteLink(peer.port(), fingerprintOf(identityA())), options());
    peer.answer = [](const Seen&) { return Answer{403, {{"error", "Access expired or revoked"}}}; };
    EXPECT_EQ(statusOf(failureOf(client.json("/viewer-events"))), 403);
    EXPECT_FALSE(client.closed());
    EXPECT_FALSE(peer.seen[0].headers.contains("authorization"));
    EXPECT_FALSE(peer.seen[0].headers.contains("x-velk-features"));
}

TEST_F(PeerClientTest, ARoadFailureIsReplayedOnceOnTheNextRoad) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer, {"roads"});
    int changes = 0;
    QObject::connect(client.get(), &SecurePeerClient::roadChanges, [&] { ++changes; });

    client->useCable(deadPort());
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    EXPECT_TRUE(await(client->json("/list")).value("ok").toBool());
    EXPECT_FALSE(client->cableRoad()); // dropped after it failed
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(peer.seen.size(), 1);

    // Within its rest the failed cable road is not put back; after it, it is.
    m_nowMs += 3000;
    client->useCable(deadPort());
    EXPECT_FALSE(client->cableRoad());
    m_nowMs += 3000;
    client->useCable(deadPort());
    EXPECT_TRUE(client->cableRoad());

    // A second failure passes to the caller.
    client->moveTo(QStringLiteral("127.0.0.1"), deadPort());
    std::unique_ptr<PeerNetworkException> network;
    ASSERT_NE(as<PeerNetworkException>(failureOf(client->json("/list")), network), nullptr);
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::socket);
}

TEST_F(PeerClientTest, APostToAPeerWithoutOperationIdsIsNeverReplayed) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    client->useCable(deadPort());
    EXPECT_TRUE(isRoadFailure(failureOf(client->json("/mkdir", QJsonObject{{"path", "/A"}}))));
    EXPECT_TRUE(peer.seen.isEmpty());
    EXPECT_TRUE(client->cableRoad()); // not replayed, so the road was not even judged
    // A GET is replayable in any case.
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    EXPECT_TRUE(await(client->json("/list")).value("ok").toBool());
    EXPECT_FALSE(client->cableRoad());
}

TEST_F(PeerClientTest, ASilentConnectionIsARoadFailureWhileASilentDeviceIsATimeOut) {
    // Takes the connection and never starts TLS: the connection is not made.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    SecurePeerClient::Options quick = options();
    quick.connectLimit = 100ms;
    SecurePeerClient stuck(inviteLink(mute.serverPort(), fingerprintOf(identityA())), quick);
    std::unique_ptr<PeerNetworkException> network;
    ASSERT_NE(as<PeerNetworkException>(failureOf(stuck.json("/list")), network), nullptr);
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::socket);
    EXPECT_TRUE(network->replayable());

    // Connected, but the answer never comes: the time-out is not replayed on another road.
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    toolkit::Completer<void> never;
    peer.hold = never;
    const std::exception_ptr failure = failureOf(client->json("/list", std::nullopt, {}, 200ms));
    ASSERT_NE(as<PeerNetworkException>(failure, network), nullptr);
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::timeout);
    EXPECT_FALSE(isRoadFailure(failure));
    EXPECT_EQ(peer.seen.size(), 1);
    never.complete();
}

TEST_F(PeerClientTest, LongTransfersNeverHoldUpShortCalls) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    toolkit::Completer<void> slow;
    peer.hold = slow;
    peer.holdPath = QStringLiteral("/file");
    // More transfers than one connection pool keeps per host.
    std::vector<std::unique_ptr<PeerReply>> transfers(8);
    for (auto& transfer : transfers) {
        [](SecurePeerClient& c, std::unique_ptr<PeerReply>& out) -> QCoro::Task<void> {
            PeerRequestOptions options;
            options.transfer = true;
            const QString path = QStringLiteral("/file");
            const QUrl road = c.road();
            out = co_await c.requestVia(road, path, options);
        }(*client, transfer);
    }
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() >= 6; }));
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    std::optional<QJsonObject> listed;
    startJson(*client, QStringLiteral("/list"), listed);
    EXPECT_TRUE(runUntil([&] { return listed.has_value(); }));
    slow.complete();
    ASSERT_TRUE(runUntil([&] { return std::all_of(transfers.begin(), transfers.end(), [](auto& t) { return !!t; }); },
                         10'000));
}

TEST_F(PeerClientTest, ClosingLetsCallsInFlightFinishAndDroppingTheClientEndsThem) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    toolkit::Completer<void> slow;
    peer.hold = slow;
    std::optional<QJsonObject> finished;
    startJson(*client, QStringLiteral("/list"), finished);
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() == 1; }));
    client->close();
    EXPECT_EQ(messageOf(failureOf(client->json("/list"))), "This connection ended");
    peer.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    slow.complete();
    ASSERT_TRUE(runUntil([&] { return finished.has_value(); }));

    // A client dropped while a call waits: the call fails instead of waiting for ever.
    auto dropped = pairedClient(peer);
    toolkit::Completer<void> never;
    peer.hold = never;
    std::exception_ptr failure;
    bool ended = false;
    startListCall(*dropped, failure, ended);
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() == 1; }));
    dropped.reset();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_TRUE(failure);
    never.complete();
}

TEST_F(PeerClientTest, DroppingTheClientEndsCallsWaitingOnAHoldOrOnPairing) {
    FakePeer peer(identityA());
    // A call that waits on a hold wakes when the client goes, long before the hold's deadline.
    auto held = pairedClient(peer);
    held->holdRoads(45s);
    std::exception_ptr heldFailure;
    bool heldEnded = false;
    startListCall(*held, heldFailure, heldEnded);
    held.reset();
    ASSERT_TRUE(runUntil([&] { return heldEnded; }, 10'000));
    EXPECT_EQ(messageOf(heldFailure), "This connection ended");
    EXPECT_TRUE(peer.seen.isEmpty());

    // Pairing that was under way when the client went: it ends without touching the client.
    auto pairing = std::make_unique<SecurePeerClient>(inviteLink(peer.port(), fingerprintOf(identityA())), options());
    toolkit::Completer<void> never;
    peer.hold = never;
    std::exception_ptr pairFailure;
    bool pairEnded = false;
    [](SecurePeerClient& c, std::exception_ptr& out, bool& done) -> QCoro::Task<void> {
        try {
            const QString name = QStringLiteral("Desk");
            const QString id(32, QLatin1Char('a'));
            co_await c.pair(name, id);
        } catch (...) {
            out = std::current_exception();
        }
        done = true;
    }(*pairing, pairFailure, pairEnded);
    ASSERT_TRUE(runUntil([&] { return peer.seen.size() == 1; }));
    pairing.reset();
    ASSERT_TRUE(runUntil([&] { return pairEnded; }));
    EXPECT_TRUE(pairFailure);
    never.complete();
    drainEvents();
}

TEST_F(PeerClientTest, RoadsKeepTheirOrderAndChangeOnlyWhenTheyReallyChange) {
    SecurePeerClient client(inviteLink(45678, QString(64, 'a')), options());
    int changes = 0;
    QObject::connect(&client, &SecurePeerClient::roadChanges, [&] { ++changes; });
    client.useCable(50000);
    client.useCable(50000);
    client.useDirect(QStringLiteral("192.168.43.1"));
    client.useDirect(QStringLiteral("192.168.43.1"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(client.roads(), (QList<QUrl>{QUrl("https://127.0.0.1:50000/"), QUrl("https://192.168.43.1:45678/"),
                                           QUrl("https://127.0.0.1:45678/")}));
    EXPECT_EQ(client.road(), QUrl("https://127.0.0.1:50000/"));

    EXPECT_FALSE(client.moveTo("127.0.0.1", 45678));
    EXPECT_FALSE(client.moveTo("10.0.0.2", 0));
    EXPECT_FALSE(client.moveTo("10.0.0.2", 70000));
    EXPECT_FALSE(client.moveTo("", 45678));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(client.moveTo("10.0.0.2", 45679));
    EXPECT_EQ(client.base(), QUrl("https://10.0.0.2:45679/"));
    client.useCable(std::nullopt);
    client.useDirect(QString());
    EXPECT_EQ(client.roads(), QList<QUrl>{QUrl("https://10.0.0.2:45679/")});
    EXPECT_EQ(changes, 5);

    client.close();
    client.useCable(50001);
    EXPECT_FALSE(client.moveTo("10.0.0.3", 45678));
    EXPECT_EQ(changes, 5);
}

TEST_F(PeerClientTest, HoldsKeepCallsWaitingUntilReleaseOrTheirDeadline) {
    FakePeer peer(identityA());
    SecurePeerClient client(inviteLink(peer.port(), fingerprintOf(identityA())), options());

    client.holdRoads(45s);
    m_nowMs += 1000;
    client.holdRoads(20s);
    EXPECT_EQ(client.roadHoldUntilMs(), m_nowMs + 20'000);

    std::optional<QJsonObject> answered;
    startJson(client, QStringLiteral("/hello"), answered);
    drainEvents();
    EXPECT_TRUE(peer.seen.isEmpty());
    const int generation = client.roadGeneration();
    client.releaseRoads();
    EXPECT_EQ(client.roadGeneration(), generation + 1);
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }));

    // Nobody releases this hold: the call goes once its deadline has passed.
    answered.reset();
    client.holdRoads(50ms);
    startJson(client, QStringLiteral("/hello"), answered);
    drainEvents();
    EXPECT_FALSE(answered);
    m_nowMs += 60;
    ASSERT_TRUE(runUntil([&] { return answered.has_value(); }, 10'000));
    EXPECT_FALSE(client.roadsHeld());
}

TEST_F(PeerClientTest, AFailedDirectRoadHoldsTheRoadsWhileTheLinkSettles) {
    SecurePeerClient client(inviteLink(45678, QString(64, 'a')), options());
    client.useDirect(QStringLiteral("192.168.43.1"));
    const QUrl direct = client.road();
    const int generation = client.roadGeneration();
    EXPECT_TRUE(client.rerouted(generation, direct));
    EXPECT_FALSE(client.directRoad());
    EXPECT_TRUE(client.roadsHeld());
    EXPECT_EQ(client.roadHoldUntilMs(), m_nowMs + 20'000);
    // While held, or after the roads moved, every failure may be replayed; the local network
    // road alone is final.
    EXPECT_TRUE(client.rerouted(client.roadGeneration(), client.base()));
    client.releaseRoads();
    EXPECT_TRUE(client.rerouted(generation, client.base()));
    EXPECT_FALSE(client.rerouted(client.roadGeneration(), client.base()));
}

TEST_F(PeerClientTest, NearbyExchangeCommitsFirstAndSharesItsOutcome) {
    FakePeer peer(identityA());
    const QString serverNonce(64, QLatin1Char('5'));
    auto client = SecurePeerClient::nearby("127.0.0.1", fingerprintOf(identityA()), peer.port(), options());
    peer.answer = [&](const Seen& seen) {
        if (seen.path == "/pair-commit")
            return Answer{200, {{"nonce", serverNonce}}};
        return Answer{200, {{"token", "t"}, {"permission", "edit"}, {"scope", QJsonArray{"/Docs", 3}}}};
    };
    EXPECT_TRUE(client->sas().isEmpty());
    const QString sas = await(client->exchange());
    EXPECT_EQ(sas, peerSasCode(fingerprintOf(identityA()), serverNonce, client->nonce()));
    EXPECT_EQ(await(client->exchange()), sas);
    ASSERT_EQ(peer.seen.size(), 1);
    EXPECT_EQ(peer.seen[0].body.value("commit").toString(), peerSasCommit(client->nonce()));
    EXPECT_EQ(peer.seen[0].body.value("ask").toString(), client->askId());

    await(client->pair("Desk", kPeerId, QStringLiteral("https://back"), true));
    const QJsonObject body = peer.seen.last().body;
    EXPECT_EQ(body.value("nearby").toString(), client->nonce());
    EXPECT_FALSE(body.contains("code"));
    EXPECT_EQ(body.value("back").toString(), "https://back");
    EXPECT_TRUE(body.value("quiet").toBool());
    EXPECT_EQ(body.value("platform").toString(), "linux");
    EXPECT_EQ(body.value("features").toArray(), QJsonArray::fromStringList({"inbox", "relay"}));
    EXPECT_EQ(client->permission(), PeerPermission::edit);
    EXPECT_EQ(client->peerScope(), (QStringList{"/Docs", "3"}));
    EXPECT_FALSE(client->peerId());

    auto bad = SecurePeerClient::nearby("127.0.0.1", fingerprintOf(identityA()), peer.port(), options());
    peer.answer = [](const Seen&) { return Answer{200, {{"nonce", QString(64, 'A')}}}; };
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(messageOf(failureOf(bad->exchange())), "That nearby device sent a bad answer");
    EXPECT_EQ(peer.seen.size(), 3); // the failed exchange is not tried again
}

TEST_F(PeerClientTest, LeavingAndCancellingSayGoodbyeOnlyWhenThereIsSomethingToEnd) {
    FakePeer peer(identityA());
    SecurePeerClient unpaired(inviteLink(peer.port(), fingerprintOf(identityA())), options());
    await(unpaired.leave());
    EXPECT_TRUE(unpaired.closed());
    EXPECT_TRUE(peer.seen.isEmpty());

    auto paired = pairedClient(peer);
    await(paired->leave());
    ASSERT_EQ(peer.seen.size(), 1);
    EXPECT_EQ(peer.seen[0].path, "/bye");
    EXPECT_TRUE(paired->closed());

    SecurePeerClient asking(inviteLink(peer.port(), fingerprintOf(identityA())), options());
    peer.answer = [](const Seen&) { return Answer{500, {}}; }; // failures are ignored
    await(asking.cancelPairing());
    EXPECT_EQ(peer.seen.last().path, "/pair-cancel");
    EXPECT_EQ(peer.seen.last().body.value("ask").toString(), asking.askId());
    EXPECT_TRUE(asking.closed());
}

TEST(PeerErrorText, WordsEachKindOfFailure) {
    const auto text = [](auto error) { return peerErrorText(std::make_exception_ptr(error)); };
    const PeerNetworkException refused(PeerNetworkException::Kind::socket, "refused");
    EXPECT_EQ(text(PeerFormatException("bad")),
              "That isn't a Parvolan pairing link. Copy it again from the other phone, or scan its QR.");
    EXPECT_EQ(text(PeerAccessException(PeerAccessException::Reason::ended)),
              "This connection ended. Connect again to keep browsing.");
    EXPECT_EQ(text(PeerStateException("closed")), "This connection ended. Connect again to keep browsing.");
    EXPECT_EQ(text(LocalNetworkBlocked(refused)),
              "macOS is keeping Parvolan off this network. Turn on Parvolan in System Settings, Privacy & Security, "
              "Local Network.");
    for (const auto kind : {PeerNetworkException::Kind::socket, PeerNetworkException::Kind::tls,
                            PeerNetworkException::Kind::protocol, PeerNetworkException::Kind::timeout})
        EXPECT_EQ(text(PeerNetworkException(kind, "x")),
                  "Can't reach the other device. Keep both on the same Wi-Fi and try again.");
    EXPECT_EQ(text(PeerRequestException(403, "Both devices have the same Parvolan id")),
              "Both devices have the same Parvolan id. One was set up from the other's backup.");
    EXPECT_EQ(text(PeerRequestException(403, "Owner did not approve access")), "Owner did not approve access");
    EXPECT_EQ(text(FileSystemException("Upload stopped")), "Upload stopped");
    EXPECT_EQ(text(QStringLiteral("plain text")), "Something went wrong. Try again.");
    EXPECT_EQ(peerErrorText(nullptr), "Something went wrong. Try again.");
}

TEST(PeerClientBytesLeft, CountsEachTransferOnceAndPullsApart) {
    SecurePeerClient client(inviteLink(45678, fingerprintOf(identityA())));
    const int send = 0;
    const int pull = 0;
    client.bytesLeftFor(&send, 100);
    client.bytesLeftFor(&pull, 40, true);
    client.bytesLeftFor(&pull, 30, true); // a later count replaces the earlier one
    EXPECT_EQ(client.bytesLeft(), 130);
    EXPECT_EQ(client.pullBytesLeft(), 30);
    client.bytesLeftFor(&pull, 0, true);
    EXPECT_EQ(client.bytesLeft(), 100);
    EXPECT_EQ(client.pullBytesLeft(), 0);
    client.bytesLeftFor(&send, -5);
    EXPECT_EQ(client.bytesLeft(), 0);
}

} // namespace

namespace {

// Every byte of a range stream, or the failure that ended it.
std::pair<QByteArray, QString> readRange(std::shared_ptr<SecurePeerClient> client, qint64 first,
                                         std::optional<qint64> last) {
    QByteArray got;
    try {
        const RemoteRangeReply reply = await(openRemoteRange(client, QStringLiteral("/film.mkv"), first, last));
        while (const std::optional<QByteArray> piece = await(reply.next()))
            got += *piece;
        EXPECT_EQ(got.size(), reply.last - reply.first + 1);
    } catch (const std::out_of_range& e) {
        return {got, QString::fromStdString(e.what())};
    } catch (...) {
        return {got, messageOf(std::current_exception())};
    }
    return {got, {}};
}

} // namespace

// A range is what was asked for, whatever the device answers: a whole file is cut to it, an
// answer starting elsewhere is refused, and one that runs past its end is cut there.
TEST_F(PeerClientTest, ARangeDeliversExactlyTheAskedBytesOrFails) {
    QByteArray content(200, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i);
    FakePeer peer(identityA());
    const std::shared_ptr<SecurePeerClient> client = pairedClient(peer);
    struct Case {
        const char* what;
        qint64 first;
        std::optional<qint64> last;
        int status;
        QByteArray contentRange;
        QByteArray body;
        QByteArray bytes;
        QString failure;
    };
    const QList<Case> cases = {
        {"the range asked for", 100, 199, 206, "bytes 100-199/200", content.mid(100), content.mid(100), {}},
        {"the whole file for a range", 100, 199, 200, {}, content, content.mid(100, 100), {}},
        {"the whole file for its start", 0, 49, 200, {}, content, content.left(50), {}},
        {"the whole file for an open range", 150, std::nullopt, 200, {}, content, content.mid(150), {}},
        {"more than was asked for", 100, 149, 206, "bytes 100-199/200", content.mid(100), content.mid(100, 50), {}},
        {"another range", 100, 199, 206, "bytes 0-99/200", content.left(100), {}, "The other device sent another range"},
        {"a start past a whole file", 250, std::nullopt, 200, {}, content, {}, "Range not satisfiable"},
        {"an end before the start", 5, 2, 200, {}, content, {}, "Invalid byte range 5-2"},
        {"a start below zero", -1, std::nullopt, 200, {}, content, {}, "Invalid byte range -1-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.seen.clear();
        peer.answer = [c](const Seen&) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!c.contentRange.isEmpty())
                headers.append({"content-range", c.contentRange});
            return Answer{c.status, {}, headers, c.body};
        };
        const auto [bytes, failure] = readRange(client, c.first, c.last);
        EXPECT_EQ(failure, c.failure);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(bytes, c.bytes);
        }
        // An argument that makes no range asks nothing.
        if (c.failure.startsWith("Invalid")) {
            EXPECT_TRUE(peer.seen.isEmpty());
        }
    }
}
