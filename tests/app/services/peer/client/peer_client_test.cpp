// The peer client's calls: the links it reads, the certificate it pins, the headers it sends,
// the failures it reports, pairing nearby and leaving, and the ranges it reads.
#include "tests/app/services/peer/client/peer_client_fixture.h"

#include <gtest/gtest.h>

// Inside the fixture's namespace: its names stay out of the other tests built with these.
namespace parvolan::test::peer_client {
namespace {

// Each row's link goes to the constructor, which throws PeerFormatException for a link it refuses.
// Both outcomes are checked against the accepted column, so a bad link that opens fails the test
// just as a good link that throws does.
TEST(PeerClientLinks, ReadsInviteAndMyCodeLinksAndRefusesTheRest) {
    const QString fp(64, QLatin1Char('f'));
    const QString code(64, QLatin1Char('0'));
    // The rows below vary this link by appending to it or replacing one part. The name is appended
    // after arg() has filled %1 and %2, so the %20 in "Kitchen%20laptop" stays out of arg()'s
    // place markers.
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
            // The constructor only reads the link here. No peer listens in this test, so accepting
            // a link must not depend on reaching the device.
            SecurePeerClient client(c.link);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(client.base().toString(), c.base);
            EXPECT_EQ(client.linkName(), c.name);
            EXPECT_EQ(client.fingerprint(), fp);
            // A link brings a code and leaves the nonce empty. The next test has it the other way
            // round: nearby() makes a nonce of 64 characters and leaves the code empty.
            EXPECT_TRUE(client.nonce().isEmpty());
            EXPECT_EQ(client.askId().size(), 32);
        } catch (const PeerFormatException& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.message(), SecurePeerClient::kBadLink);
        }
    }
}

// A nearby device is described by host, fingerprint and port instead of a link. The same rules
// hold as for links: a numeric address, a lower-case fingerprint and a port in range, with
// PeerFormatException for anything else.
TEST(PeerClientLinks, HeardDevicesNeedAWellFormedAddress) {
    const QString fp(64, QLatin1Char('a'));
    const auto client = SecurePeerClient::nearby(QStringLiteral("192.168.1.7"), fp, 45678);
    EXPECT_EQ(client->base().toString(), "https://192.168.1.7:45678/");
    EXPECT_EQ(client->nonce().size(), 64);
    EXPECT_TRUE(client->code().isEmpty());
    struct Case {
        QString host;
        QString fingerprint;
        // An int, because the table has to hold 70000. In a quint16 it would wrap to 70000 - 65536
        // = 4464, an ordinary port, and the row would no longer test the upper limit.
        int port;
    };
    // Each row breaks one thing and keeps the rest valid, so a missing throw points at the rule
    // that was lost: capitals in the fingerprint, port 0, port 70000, a host name instead of an
    // address.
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
    // The failure is kept as an exception_ptr so that it can be looked at twice: once for its
    // type, and once for its message if the type is not the expected one.
    const std::exception_ptr failure = failureOf(fooled.json("/hello"));
    std::unique_ptr<PeerNetworkException> network;
    ASSERT_NE(as<PeerNetworkException>(failure, network), nullptr) << messageOf(failure).toStdString();
    // Kind tls tells a refused certificate from a peer that could not be reached, which would be
    // kind socket. The empty seen list adds that the request did not get to the peer before the
    // handshake failed.
    EXPECT_EQ(network->kind(), PeerNetworkException::Kind::tls);
    EXPECT_TRUE(wrong.seen.isEmpty());

    // The redirect points back at the same peer, which would answer 200 there. A client that
    // followed it would therefore succeed and leave two requests in seen, instead of failing with
    // 302 after one.
    right.answer = [&](const Seen& seen) {
        if (seen.path == "/moved")
            return Answer{302, {}, {{"Location", (right.base() + "elsewhere").toLatin1()}}, ""};
        return Answer{200, {{"followed", true}}};
    };
    // The earlier /hello is still in the list. Without clearing it, the count of one request below
    // would be wrong.
    right.seen.clear();
    EXPECT_EQ(statusOf(failureOf(client.json("/moved"))), 302);
    ASSERT_EQ(right.seen.size(), 1);
    EXPECT_EQ(right.seen[0].path, "/moved");
}

// The pin alone is not enough: a connection also has to go to the host of one of the client's
// roads, on that road's port or on a port given to setLanePorts(). Both peers show the right
// certificate, so a refusal here comes from the address.
TEST_F(PeerClientTest, ThePinnedCertificateCountsOnlyOnTheClientsOwnRoadsAndLanePorts) {
    // Both listen on every loopback address, so 127.0.0.2 reaches the same servers with the
    // same certificate: only where the client is allowed to look differs.
    FakePeer road(identityA(), QHostAddress::AnyIPv4);
    FakePeer lane(identityA(), QHostAddress::AnyIPv4);
    road.answer = lane.answer = [](const Seen&) { return Answer{200, {{"ok", true}}}; };
    SecurePeerClient client(inviteLink(road.port(), fingerprintOf(identityA())), options());
    // Turns one call into a word for the table. The third word keeps a call that failed for
    // another reason, such as a closed port, from passing as a refused certificate.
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
    // Rows three and four differ only in whether the lane port was set, and rows four and five
    // only in the host. Together they show that a lane port opens the road's own host and no
    // other.
    const Case cases[] = {
        {"the road itself", own, road.port(), false, "accepted"},
        {"the road's port on another host", other, road.port(), false, "refused"},
        {"another port on the road's host", own, lane.port(), false, "refused"},
        {"a lane port on the road's host", own, lane.port(), true, "accepted"},
        {"a lane port on another host", other, lane.port(), true, "refused"},
    };
    for (const Case& c : cases) {
        // Set anew for each row, to an empty set where no lane is wanted, so that no row depends
        // on what the one before it left in the client.
        client.setLanePorts(c.lanePortsSet ? QSet<int>{lane.port()} : QSet<int>{});
        EXPECT_EQ(outcome(c.host, c.port), c.expected) << c.what;
    }
    // Three rows aim at the lane peer and one is accepted. A count of one shows that the two
    // refused calls ended before their request was delivered.
    EXPECT_EQ(lane.seen.size(), 1);
}

// Headers go both ways. The client sends its token and features, and what it knows of the peer's
// access and features is updated from the headers of an ordinary answer, here one to /list.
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
    // Makes the twenty words fa to ft, all well formed, so that those left out later are missing
    // because of the limit on the count and not because of their spelling.
    for (char c = 'a'; c < 'a' + 20; ++c)
        twenty.append(QStringLiteral("f") + QLatin1Char(c));
    // The header lists 22 items: Inbox, a word of 33 letters, then fa to ft. The first 16 are
    // those two and fa to fn. Inbox has a capital and the long word is too long, which leaves 14;
    // fo to ft lie past the limit.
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
    // One answer that carries both headers calls each callback once. The counts are checked here
    // because the answers further down change the features again.
    EXPECT_EQ(accessChanges, 1);
    EXPECT_EQ(featureChanges, 1);

    // A peer without "roads" gets no operation id; once it announces it, every POST has one.
    peer.answer = [](const Seen&) { return Answer{200, {}, {{"x-velk-features", "inbox,roads"}}}; };
    // The features are learned from the answer, after this request has already gone out. So the
    // POST that brings the news of "roads" has no operation id itself, and the next one is the
    // first to carry it.
    await(client->json("/mkdir", QJsonObject{{"path", "/A"}}));
    EXPECT_FALSE(peer.seen.last().headers.contains("x-velk-op"));
    await(client->json("/mkdir", QJsonObject{{"path", "/B"}}));
    EXPECT_TRUE(QRegularExpression("^[a-f0-9]{32}$").match(peer.seen.last().headers.value("x-velk-op")).hasMatch());
    EXPECT_EQ(peer.seen.last().body.value("path").toString(), "/B");
    EXPECT_TRUE(peer.seen.last().headers.value("content-type").startsWith("application/json"));
}

// The failure keeps the peer's status, and its message is the peer's "error" text when the body is
// JSON and that value is a string. In the other cases it falls back to "Connection failed".
TEST_F(PeerClientTest, TurnsEveryOtherStatusIntoATypedFailure) {
    FakePeer peer(identityA());
    auto client = pairedClient(peer);
    struct Case {
        const char* what;
        Answer answer;
        int status;
        QString message;
    };
    // A 206 counts as a failure here although it is a success in HTTP, because these calls do not
    // ask for a part. The number 7 as "error" is not turned into text but gives the general
    // sentence.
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
        // Holds for the row with a 403 too: "Read-only access" refuses one call and leaves the
        // connection open. The status alone does not close the client.
        EXPECT_FALSE(client->closed());
    }

    // The same 206 as in the first row of the table, now accepted because the call says that it
    // can deal with a partial answer.
    PeerRequestOptions partial;
    partial.partial = true;
    peer.answer = [](const Seen&) { return Answer{206, {}, {}, "abc"}; };
    auto reply = await(client->requestVia(client->road(), "/file", partial));
    EXPECT_EQ(reply->status(), 206);
    EXPECT_EQ(await(reply->readAll()), "abc");

    // On a paired client this sentence in a 403 means that the access itself is gone. It becomes a
    // PeerAccessException instead of a request failure, and the client closes.
    peer.answer = [](const Seen&) { return Answer{403, {{"error", "Access expired or revoked"}}}; };
    std::unique_ptr<PeerAccessException> access;
    ASSERT_NE(as<PeerAccessException>(failureOf(client->json("/x")), access), nullptr);
    EXPECT_EQ(access->message(), "Access expired or revoked");
    EXPECT_TRUE(client->closed());
    // The peer would still give the revoked sentence. The other text shows that this call failed
    // because the client is closed, not because of an answer.
    EXPECT_EQ(messageOf(failureOf(client->json("/x"))), "This connection ended");
}

// The counterpart to the end of the test above, with the same status and the same sentence. This
// client has not paired and holds no token, so there is no access to lose: the call fails with its
// status and the client stays open for pairing.
TEST_F(PeerClientTest, ARevokedAnswerWithoutATokenDoesNotCloseTheClient) {
    FakePeer peer(identityA());
    SecurePeerClient client(inviteLink(peer.port(), fingerprintOf(identityA())), options());
    peer.answer = [](const Seen&) { return Answer{403, {{"error", "Access expired or revoked"}}}; };
    EXPECT_EQ(statusOf(failureOf(client.json("/viewer-events"))), 403);
    EXPECT_FALSE(client.closed());
    EXPECT_FALSE(peer.seen[0].headers.contains("authorization"));
    EXPECT_FALSE(peer.seen[0].headers.contains("x-velk-features"));
}

// exchange() sends a commitment to this side's nonce and gets the peer's nonce back. Both then go
// into the short code, and this side's nonce itself is sent later, by pair().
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
    // The test works out the code on its own from the pinned fingerprint, the peer's nonce and the
    // client's nonce, in that order. Changing the order on one side would give the two devices
    // different codes.
    EXPECT_EQ(sas, peerSasCode(fingerprintOf(identityA()), serverNonce, client->nonce()));
    // A second call gives the finished result again. Another commit could bring another nonce from
    // the peer, and with it a code different from the one already shown.
    EXPECT_EQ(await(client->exchange()), sas);
    ASSERT_EQ(peer.seen.size(), 1);
    EXPECT_EQ(peer.seen[0].body.value("commit").toString(), peerSasCommit(client->nonce()));
    EXPECT_EQ(peer.seen[0].body.value("ask").toString(), client->askId());

    await(client->pair("Desk", kPeerId, QStringLiteral("https://back"), true));
    const QJsonObject body = peer.seen.last().body;
    // Now the nonce goes out in the clear, so that the peer can hold it against the earlier
    // commitment. It takes the place of the code, which a nearby client does not have.
    EXPECT_EQ(body.value("nearby").toString(), client->nonce());
    EXPECT_FALSE(body.contains("code"));
    EXPECT_EQ(body.value("back").toString(), "https://back");
    EXPECT_TRUE(body.value("quiet").toBool());
    EXPECT_EQ(body.value("platform").toString(), "linux");
    EXPECT_EQ(body.value("features").toArray(), QJsonArray::fromStringList({"inbox", "relay"}));
    EXPECT_EQ(client->permission(), PeerPermission::edit);
    // The scope in the answer mixes a string with the number 3. The number is kept as the text "3"
    // and does not make the pairing fail.
    EXPECT_EQ(client->peerScope(), (QStringList{"/Docs", "3"}));
    // The answer to pair() named no id, so peerId() stays empty. A missing id is not an error.
    EXPECT_FALSE(client->peerId());

    auto bad = SecurePeerClient::nearby("127.0.0.1", fingerprintOf(identityA()), peer.port(), options());
    // The nonce has the right length, 64, but is in capitals, so the answer is refused.
    peer.answer = [](const Seen&) { return Answer{200, {{"nonce", QString(64, 'A')}}}; };
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(messageOf(failureOf(bad->exchange())), "That nearby device sent a bad answer");
    // The three are the first client's commit, its pair call and this client's one commit. A
    // failure is shared like a success: the second exchange() repeats the message without a
    // request.
    EXPECT_EQ(peer.seen.size(), 3); // the failed exchange is not tried again
}

// leave() sends /bye just when the client is paired, but closes it either way. cancelPairing()
// sends its request even though no pairing answer has come, since the peer may still be asking its
// user.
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
    // The ask id is what the peer can match: the same id goes out with the commit of a nearby
    // exchange.
    EXPECT_EQ(peer.seen.last().body.value("ask").toString(), asking.askId());
    EXPECT_TRUE(asking.closed());
}

TEST(PeerErrorText, WordsEachKindOfFailure) {
    // Takes each error by value with its own type, because make_exception_ptr stores the static
    // type of its argument. Through a reference to a base class, the text for the derived type
    // could not be chosen.
    const auto text = [](auto error) { return peerErrorText(std::make_exception_ptr(error)); };
    const PeerNetworkException refused(PeerNetworkException::Kind::socket, "refused");
    EXPECT_EQ(text(PeerFormatException("bad")),
              "That isn't a Parvolan pairing link. Copy it again from the other phone, or scan its QR.");
    EXPECT_EQ(text(PeerAccessException(PeerAccessException::Reason::ended)),
              "This connection ended. Connect again to keep browsing.");
    EXPECT_EQ(text(PeerStateException("closed")), "This connection ended. Connect again to keep browsing.");
    // Built from a socket failure, yet it must not get the general network text that a plain
    // socket failure gets below. The more specific type has to be recognised first.
    EXPECT_EQ(text(LocalNetworkBlocked(refused)),
              "macOS is keeping Parvolan off this network. Turn on Parvolan in System Settings, Privacy & Security, "
              "Local Network.");
    for (const auto kind : {PeerNetworkException::Kind::socket, PeerNetworkException::Kind::tls,
                            PeerNetworkException::Kind::protocol, PeerNetworkException::Kind::timeout})
        EXPECT_EQ(text(PeerNetworkException(kind, "x")),
                  "Can't reach the other device. Keep both on the same Wi-Fi and try again.");
    // This one refusal is given a longer explanation. Other sentences from the peer, like the one
    // on the next check, pass through unchanged.
    EXPECT_EQ(text(PeerRequestException(403, "Both devices have the same Parvolan id")),
              "Both devices have the same Parvolan id. One was set up from the other's backup.");
    EXPECT_EQ(text(PeerRequestException(403, "Owner did not approve access")), "Owner did not approve access");
    EXPECT_EQ(text(FileSystemException("Upload stopped")), "Upload stopped");
    EXPECT_EQ(text(QStringLiteral("plain text")), "Something went wrong. Try again.");
    // A null pointer holds no exception, and rethrowing it to find its type is undefined
    // behaviour. It has to be caught before that and get the general text.
    EXPECT_EQ(peerErrorText(nullptr), "Something went wrong. Try again.");
}

// Counts are kept by the address of the transfer. Both keys hold the value 0 and still count as
// two transfers, so a caller must use the same address until its transfer ends.
TEST(PeerClientBytesLeft, CountsEachTransferOnceAndPullsApart) {
    SecurePeerClient client(inviteLink(45678, fingerprintOf(identityA())));
    const int send = 0;
    const int pull = 0;
    client.bytesLeftFor(&send, 100);
    client.bytesLeftFor(&pull, 40, true);
    client.bytesLeftFor(&pull, 30, true); // a later count replaces the earlier one
    // 100 for the send and 30 for the pull. A pull counts in both totals, and pullBytesLeft()
    // gives its share alone.
    EXPECT_EQ(client.bytesLeft(), 130);
    EXPECT_EQ(client.pullBytesLeft(), 30);
    client.bytesLeftFor(&pull, 0, true);
    EXPECT_EQ(client.bytesLeft(), 100);
    EXPECT_EQ(client.pullBytesLeft(), 0);
    // A negative count is treated as nothing left. The total becomes 0 and not -5.
    client.bytesLeftFor(&send, -5);
    EXPECT_EQ(client.bytesLeft(), 0);
}

// Every byte of a range stream, or the failure that ended it.
std::pair<QByteArray, QString> readRange(std::shared_ptr<SecurePeerClient> client, qint64 first,
                                         std::optional<qint64> last) {
    // Declared outside the try block, so that the bytes which arrived before a failure are still
    // there for the handlers to return.
    QByteArray got;
    try {
        const RemoteRangeReply reply = await(openRemoteRange(client, QStringLiteral("/film.mkv"), first, last));
        // The stream ends with an empty optional, not with an empty piece: the loop tests whether
        // there is a value and does not look at its size.
        while (const std::optional<QByteArray> piece = await(reply.next()))
            got += *piece;
        // Both ends are inclusive, hence the 1: 100 to 199 is 100 bytes. For an open range the
        // reply has filled in the end, so 150 onwards in a file of 200 gives 150 to 199, which is
        // 50 bytes.
        EXPECT_EQ(got.size(), reply.last - reply.first + 1);
    } catch (const std::out_of_range& e) {
        return {got, QString::fromStdString(e.what())};
    } catch (...) {
        return {got, messageOf(std::current_exception())};
    }
    return {got, {}};
}

// A range is what was asked for, whatever the device answers: a whole file is cut to it, an
// answer starting elsewhere is refused, and one that runs past its end is cut there.
TEST_F(PeerClientTest, ARangeDeliversExactlyTheAskedBytesOrFails) {
    QByteArray content(200, Qt::Uninitialized);
    // Each of the 200 bytes has a value of its own, so a range that is shifted by even one byte
    // does not compare equal.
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
    // An end before the start and a start below zero are refused before anything is sent. A start
    // of 250 is different: it is a proper request, and only the answer of 200 bytes shows that the
    // file ends before it.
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
        // Compared in every row, with an empty text for success. The bytes are compared only where
        // no failure is expected, as what arrived before a failure is not part of the promise.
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

// A device's answer of a 48 MiB range, served as fast as this side takes it.
Answer bigRange(const QByteArray& content) {
    // The last position is one less than the size, because the end is inclusive. For 48 MiB this
    // gives bytes 0-50331647/50331648.
    const QByteArray range = "bytes 0-" + QByteArray::number(content.size() - 1) + '/' + QByteArray::number(content.size());
    return Answer{206, {}, {{"content-range", range}}, content};
}

// A reader that is away between its pieces keeps at most the window on this side: the rest of
// the device's bytes wait in the network until they are asked for, and all of them still come.
TEST_F(PeerClientTest, ASlowReaderOfARangeHoldsAtMostItsWindow) {
    // Declared before the peer, whose answer refers to it, so it is destroyed after the peer.
    const QByteArray content(48 * 1024 * 1024, 'r');
    FakePeer peer(identityA());
    const std::shared_ptr<SecurePeerClient> client = pairedClient(peer);
    peer.answer = [&content](const Seen&) { return bigRange(content); };
    const RemoteRangeReply reply = await(openRemoteRange(client, QStringLiteral("/film.mkv"), 0, std::nullopt));
    qint64 got = 0;
    for (int pause = 0; pause < 4; ++pause) {
        SCOPED_TRACE(pause);
        const std::optional<QByteArray> piece = await(reply.next());
        ASSERT_TRUE(piece);
        EXPECT_LE(piece->size(), kRemoteRangeWindow);
        got += piece->size();
        // The buffer fills again while nobody is asking for a piece. This also makes sure that
        // bytes are flowing before the next check looks for too many of them.
        EXPECT_TRUE(runUntil([&] { return reply.held() > 0; }));
        // Here running out of time is the good outcome: the event loop keeps turning, and the held
        // bytes must not pass the window during that time.
        EXPECT_FALSE(runUntil([&] { return reply.held() > kRemoteRangeWindow; }, 300));
    }
    while (const std::optional<QByteArray> piece = await(reply.next()))
        got += piece->size();
    // Holding the device back must not lose anything: the four pieces taken slowly and the rest
    // taken quickly add up to the whole file.
    EXPECT_EQ(got, content.size());
}

// A read that is stopped, or whose client closes (the device was forgotten or left), fails at
// its next piece although the device would go on sending.
TEST_F(PeerClientTest, AStoppedRangeAndOneWhoseClientClosesEnd) {
    const QByteArray content(48 * 1024 * 1024, 'r');
    FakePeer peer(identityA());
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "the client closes" : "the read is stopped");
        // A new client for each round, since a closed one cannot be used again.
        const std::shared_ptr<SecurePeerClient> client = pairedClient(peer);
        peer.answer = [&content](const Seen&) { return bigRange(content); };
        const RemoteRangeReply reply = await(openRemoteRange(client, QStringLiteral("/film.mkv"), 0, std::nullopt));
        // The first piece has to arrive, so that what is ended below is a stream under way and not
        // one that had yet to start.
        ASSERT_TRUE(await(reply.next()));
        if (closing)
            client->close();
        else
            reply.stop();
        std::unique_ptr<PeerAccessException> kept;
        // Both ways of ending give the same type of failure. A plain end of the stream would look
        // like a complete file to the reader.
        EXPECT_NE(as<PeerAccessException>(failureOf(reply.next()), kept), nullptr);
        // Bytes that had already arrived are dropped as well, so an ended read does not keep up to
        // a window of memory while its reply is still held.
        EXPECT_EQ(reply.held(), 0);
    }
}

} // namespace
} // namespace parvolan::test::peer_client
