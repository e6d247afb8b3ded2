// Linking a browser session: the checks made before anything is sent, the signed answer and its
// fall-back to the old one, and the website's refusals, against a local stand-in website.

#include "app/services/file_server/browser_link/browser_link_service.h"

#include "app/core/http/http_message.h"
#include "app/core/http/http_server.h"
#include "tests/support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <deque>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// This session and the code below pass the service's checks, so a test that wants a refusal swaps
// in a bad value for one of them. The same two values go into the expected path, signature and
// ticket.
const QString kSession = QStringLiteral("session_1234");
const QByteArray kCode(32, '\x5a');

// The website's side: answers the scripted statuses and bodies in turn and keeps what it was sent.
struct StandInWebsite {
    struct Seen {
        QString path;
        QByteArray body;
    };
    // Taken from the front, one per request. Once the list is empty the website answers 500, so a
    // request the test did not script shows up as a server failure instead of leaving the client
    // waiting.
    std::deque<std::pair<int, QByteArray>> answers;
    QList<Seen> seen;
    // Declared last and so destroyed first, before the two lists its handler works on through
    // this. For the same reason the struct must not be moved once it is built.
    std::unique_ptr<http::Server> server;

    StandInWebsite() {
        http::ServerOptions options;
        options.address = QHostAddress::LocalHost;
        server = std::make_unique<http::Server>(options, [this](http::Request& request, http::Response& response) {
            return answer(request, response);
        });
        // EXPECT and not ASSERT, since a fatal assertion contains a return that a constructor does
        // not allow.
        EXPECT_TRUE(server->start());
    }
    // The port is read from the running server, so tests need no fixed number and do not collide
    // with one already taken.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort())); }

    Task<void> answer(http::Request& request, http::Response& response) {
        const QByteArray body = co_await request.readAll(64 * 1024, std::chrono::milliseconds(5'000));
        // Stored after the body has been read and before the answer goes out, so by the time the
        // service sees a reply, its request is already in the list.
        seen.append({request.path(), body});
        std::pair<int, QByteArray> next{500, "{}"};
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        co_await response.send(next.first, "application/json", next.second);
    }
};

// Takes the place of the app's sharing and records how it was used. The hooks keep this object's
// address, so it has to outlive the link that runs with them.
struct FakeSharing {
    std::optional<QString> url = QStringLiteral("http://192.168.1.5:9999");
    int starts = 0;
    QStringList tickets;

    BrowserLinkSharing hooks() {
        BrowserLinkSharing sharing;
        sharing.startSharing = [this]() -> Task<std::optional<QString>> {
            // Counted even when no address is given, which lets a test tell a refusal made before
            // sharing was started from one made after it.
            ++starts;
            // A copy: the task's promise takes over what it is handed.
            std::optional<QString> given = url;
            co_return given;
        };
        sharing.preApprove = [this](QString ticket) { tickets.append(ticket); };
        return sharing;
    }
};

// The network name carries quotes on purpose, so that the tests can see them removed. Passing
// nullopt for the code makes a request without a key.
BrowserLinkRequest linkRequest(std::optional<QByteArray> code = kCode) {
    return {QStringLiteral("Studio"), kSession, std::move(code), QStringLiteral("\"Home Wi-Fi\"")};
}

QJsonObject jsonOf(const QByteArray& text) {
    // Text that is not a JSON object gives an empty one, whose fields read as empty strings; a
    // comparison then fails instead of the test crashing.
    return QJsonDocument::fromJson(text).object();
}

TEST(BrowserLinkService, RefusesBadCodesAndUnreachableAddressesBeforeSendingAnything) {
    StandInWebsite website;
    const BrowserLinkService service(website.url());
    struct Case {
        const char* name;
        QString session;
        std::optional<QByteArray> code;
        std::optional<QString> url;
        BrowserLinkFailure failure;
        int starts;
    };
    // The last column shows the order of the checks. A bad session or code is refused with sharing
    // untouched, so 0 starts; the address is known only after sharing has begun, so the other
    // refusals count 1.
    const Case cases[] = {
        {"short session", QStringLiteral("abcdefg"), kCode, QStringLiteral("http://192.168.1.5:9999"),
         BrowserLinkFailure::invalidCode, 0},
        {"dotted session", QStringLiteral("abc.defgh"), kCode, QStringLiteral("http://192.168.1.5:9999"),
         BrowserLinkFailure::invalidCode, 0},
        {"short code", kSession, QByteArray(15, 'a'), QStringLiteral("http://192.168.1.5:9999"),
         BrowserLinkFailure::invalidCode, 0},
        {"no sharing", kSession, kCode, std::nullopt, BrowserLinkFailure::sharingOff, 1},
        {"loopback", kSession, kCode, QStringLiteral("http://127.0.0.1:9999"), BrowserLinkFailure::notOnLocalNetwork, 1},
        {"link-local", kSession, kCode, QStringLiteral("http://169.254.3.4:9999"),
         BrowserLinkFailure::notOnLocalNetwork, 1},
        {"host name", kSession, kCode, QStringLiteral("http://studio.local:9999"),
         BrowserLinkFailure::notOnLocalNetwork, 1},
    };
    for (const Case& c : cases) {
        FakeSharing sharing;
        sharing.url = c.url;
        BrowserLinkRequest request = linkRequest(c.code);
        request.sessionId = c.session;
        const BrowserLinkResult result = await(service.linkWithHost(sharing.hooks(), request));
        const auto* failed = std::get_if<BrowserLinkFailed>(&result);
        ASSERT_NE(failed, nullptr) << c.name;
        EXPECT_EQ(failed->failure, c.failure) << c.name;
        EXPECT_EQ(failed->message, BrowserLinkService::failureText(c.failure, QStringLiteral("127.0.0.1"))) << c.name;
        EXPECT_EQ(sharing.starts, c.starts) << c.name;
    }
    // All cases share this one website, so a request sent by any of them would show here.
    EXPECT_TRUE(website.seen.isEmpty());
}

TEST(BrowserLinkService, PrivateAddressesAreOnlyTheThreeLocalRanges) {
    // These lie at or near the edges: 172.16 and 172.31 are the first and last blocks of the
    // middle range, and 1 and 65535 are the lowest and highest ports.
    for (const char* yes : {"10.0.0.1:9999", "172.16.0.1:1", "172.31.255.255:65535", "192.168.0.9:9999"})
        EXPECT_TRUE(BrowserLinkService::isPrivateAddress(QString::fromLatin1(yes))) << yes;
    // Each fails for one reason: a block just outside a range, a part above 255, a port of 0 or
    // above 65535, a public address, no port at all, or a letter after the port.
    for (const char* no : {"172.32.0.1:9999", "172.15.0.1:9999", "192.169.0.1:9999", "10.0.0.256:9999",
                           "10.0.0.1:0", "10.0.0.1:65536", "8.8.8.8:53", "10.0.0.1", "10.0.0.1:99999x"})
        EXPECT_FALSE(BrowserLinkService::isPrivateAddress(QString::fromLatin1(no))) << no;
    EXPECT_EQ(BrowserLinkService::addressOf(QStringLiteral("http://10.1.2.3:9999/app/")), QStringLiteral("10.1.2.3:9999"));
    // Without a port in the link there is no address; the usual port of http is not filled in.
    EXPECT_EQ(BrowserLinkService::addressOf(QStringLiteral("http://10.1.2.3/")), std::nullopt);
}

TEST(BrowserLinkService, SignsItsAnswerAndLetsTheBrowserInAhead) {
    StandInWebsite website;
    website.answers.push_back({200, R"({"success":true})"});
    const BrowserLinkService service(website.url());
    FakeSharing sharing;
    QStringList steps;
    const BrowserLinkResult result =
        await(service.linkWithHost(sharing.hooks(), linkRequest(), [&](QString step) { steps.append(step); }));
    const auto* connected = std::get_if<BrowserLinkConnected>(&result);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->address, QStringLiteral("http://192.168.1.5:9999"));
    EXPECT_TRUE(connected->isSigned);
    // Sharing comes first because the answer sent to the website contains the address that sharing
    // returns.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("Starting sharing"), QStringLiteral("Linking the browser")}));

    ASSERT_EQ(website.seen.size(), 1);
    EXPECT_EQ(website.seen[0].path, QStringLiteral("/api/session/session_1234/connect"));
    const QJsonObject body = jsonOf(website.seen[0].body);
    // The payload travels as a string inside the outer JSON, so its exact bytes survive parsing.
    // Parsed into an object it would lose its key order, and the signature could not be checked
    // against it.
    const QByteArray payload = body.value(u"payload").toString().toUtf8();
    // The key order is part of what is signed; the quotes around the network name are not.
    EXPECT_EQ(payload, R"({"v":2,"ip":"192.168.1.5:9999","name":"Studio","net":"Home Wi-Fi"})");
    // The signature is an HMAC-SHA-256 keyed with the code, over a prefix, the session, a bar and
    // the payload. With the session in the signed text, an answer made for one session does not
    // fit another.
    const QByteArray expectedMac =
        QMessageAuthenticationCode::hash("parvolan-connect:session_1234|" + payload, kCode, QCryptographicHash::Sha256)
            .toHex();
    EXPECT_EQ(body.value(u"mac").toString().toLatin1(), expectedMac);
    // The ticket uses the same key but a different prefix and no payload, so it never equals the
    // signature. A browser that holds the code can compute it without being told.
    const QByteArray expectedTicket =
        QMessageAuthenticationCode::hash("parvolan-ticket:session_1234", kCode, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(sharing.tickets, QStringList{QString::fromLatin1(expectedTicket)});
}

TEST(BrowserLinkService, AnOlderWebsiteGetsTheOldAnswer) {
    StandInWebsite website;
    // The 400 to the signed answer is what makes the service send again in the old form; the 200
    // then belongs to that second request.
    website.answers.push_back({400, "{}"});
    website.answers.push_back({200, R"({"success":true})"});
    const BrowserLinkService service(website.url());
    FakeSharing sharing;
    BrowserLinkRequest request = linkRequest();
    // This placeholder counts as no name, so the old answer carries "Unknown Network" and the
    // connection type "unknown".
    request.networkName = QStringLiteral("<unknown ssid>");
    const BrowserLinkResult result = await(service.linkWithHost(sharing.hooks(), request));
    const auto* connected = std::get_if<BrowserLinkConnected>(&result);
    ASSERT_NE(connected, nullptr);
    EXPECT_FALSE(connected->isSigned);
    ASSERT_EQ(website.seen.size(), 2);
    EXPECT_EQ(website.seen[1].body,
              R"({"ip":"192.168.1.5:9999","wifiName":"Unknown Network","connectionType":"unknown"})");

    // Without a key the old answer is the only one, and nobody is let in ahead.
    website.answers.push_back({200, R"({"success":true})"});
    FakeSharing keyless;
    const BrowserLinkResult old = await(service.linkWithHost(keyless.hooks(), linkRequest(std::nullopt)));
    ASSERT_TRUE(std::holds_alternative<BrowserLinkConnected>(old));
    EXPECT_TRUE(keyless.tickets.isEmpty());
    // The third request is the last one seen. The old form gets the cleaned name too, without the
    // quotes that linkRequest puts around it.
    EXPECT_EQ(jsonOf(website.seen.last().body).value(u"wifiName").toString(), QStringLiteral("Home Wi-Fi"));
}

TEST(BrowserLinkService, TheWebsitesRefusalsBecomeTheirSentences) {
    StandInWebsite website;
    const BrowserLinkService service(website.url());
    struct Case {
        std::vector<std::pair<int, QByteArray>> answers;
        BrowserLinkFailure failure;
    };
    // A 200 counts as linked only if its body says so, hence the two server failures with that
    // status. The last case needs two answers, because the first 400 leads to a second try in the
    // old form.
    const Case cases[] = {
        {{{404, "{}"}}, BrowserLinkFailure::expired},
        {{{409, "{}"}}, BrowserLinkFailure::full},
        {{{429, "{}"}}, BrowserLinkFailure::rateLimited},
        {{{503, "{}"}}, BrowserLinkFailure::server},
        {{{200, R"({"success":false})"}}, BrowserLinkFailure::server},
        {{{200, "not json"}}, BrowserLinkFailure::server},
        {{{400, "{}"}, {400, "{}"}}, BrowserLinkFailure::server},
    };
    for (const Case& c : cases) {
        // Replaces the whole list, so an answer that one case left unused cannot reach the next.
        website.answers.assign(c.answers.begin(), c.answers.end());
        FakeSharing sharing;
        const BrowserLinkResult result = await(service.linkWithHost(sharing.hooks(), linkRequest()));
        const auto* failed = std::get_if<BrowserLinkFailed>(&result);
        ASSERT_NE(failed, nullptr) << c.answers.front().first;
        EXPECT_EQ(failed->failure, c.failure) << c.answers.front().first;
    }
}

TEST(BrowserLinkService, AWebsiteOutOfReachIsOffline) {
    quint16 closedPort = 0;
    {
        // Starting a website and letting it go at the end of the block yields a port on which
        // nothing listens any more, so the connection is refused.
        StandInWebsite gone;
        closedPort = gone.server->serverPort();
    }
    const BrowserLinkService service(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
    FakeSharing sharing;
    const BrowserLinkResult result = await(service.linkWithHost(sharing.hooks(), linkRequest()));
    const auto* failed = std::get_if<BrowserLinkFailed>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure, BrowserLinkFailure::offline);
    EXPECT_EQ(failed->message, QStringLiteral("Could not reach 127.0.0.1. Check this computer's internet and try again."));

    // A website that takes the connection and never answers runs out of time the same way.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The short limit keeps the test quick: the connection is taken up by the listening socket, no
    // reply follows, and after 200 milliseconds the service gives up.
    const BrowserLinkService impatient(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())),
                                       std::chrono::milliseconds(200));
    const BrowserLinkResult timedOut = await(impatient.linkWithHost(sharing.hooks(), linkRequest()));
    ASSERT_TRUE(std::holds_alternative<BrowserLinkFailed>(timedOut));
    EXPECT_EQ(std::get<BrowserLinkFailed>(timedOut).failure, BrowserLinkFailure::offline);
}

TEST(BrowserLinkService, LabelsAreCleanedBeforeTheyAreSent) {
    EXPECT_EQ(BrowserLinkService::cleanLabel(std::nullopt), std::nullopt);
    EXPECT_EQ(BrowserLinkService::cleanLabel(QStringLiteral("  \"Cafe\"  ")), QStringLiteral("Cafe"));
    // Control characters are removed and not replaced by spaces; the one space that was there
    // stays.
    EXPECT_EQ(BrowserLinkService::cleanLabel(QStringLiteral("Desk\x01\x7f top")), QStringLiteral("Desk top"));
    // Nothing is left once the quotes are gone, and an empty label is reported as none.
    EXPECT_EQ(BrowserLinkService::cleanLabel(QStringLiteral("\"\"")), std::nullopt);
    EXPECT_EQ(BrowserLinkService::cleanLabel(QStringLiteral("<unknown ssid>")), std::nullopt);
    const QString longName = QString(70, u'\u00e9');
    EXPECT_EQ(BrowserLinkService::cleanLabel(longName)->size(), 64);
    // Characters outside the basic plane count as one each and are never cut in half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(70);
    // Seventy of these take 140 UTF-16 units, and the 64 that are kept take 128. Counting with
    // size() would give 128, so the characters are counted after conversion to UCS-4.
    EXPECT_EQ(BrowserLinkService::cleanLabel(emoji)->toUcs4().size(), 64);
}

} // namespace
