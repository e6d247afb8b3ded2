// A browser's notice socket on a running web file server: only a browser let in, from the
// server's own page, gets one; it reaches the taker with the browser's names and a test of its
// rights that follows the owner's changes while the socket is open.

#include "app/services/file_server/notice_socket/web_notice_socket_feature.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace parvolan {
namespace {

class WebNoticeSocketTest : public test::WebServerTest {
protected:
    WebNoticeSocketTest() {
        moreFeatures = [this](FileServerService& server) {
            server.addFeature(std::make_shared<WebNoticeSocketFeature>(server.access(), taker));
        };
        taker->install([this](BrowserNoticeSocket socket) { taken.push_back(std::move(socket)); });
    }

    // Opens the socket with these headers (the client was made with its origin); whether the
    // server let it open.
    bool open(QWebSocket& client, const QByteArray& token, const QByteArray& host = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/peer-api/notify").arg(port)));
        if (!token.isEmpty())
            request.setRawHeader("Cookie", "parvolan_web=" + token);
        if (!host.isEmpty())
            request.setRawHeader("Host", host);
        bool ended = false;
        const QMetaObject::Connection watch =
            QObject::connect(&client, &QWebSocket::disconnected, [&ended] { ended = true; });
        client.open(request);
        test::runUntil([&] { return client.state() == QAbstractSocket::ConnectedState || ended; }, 5'000);
        QObject::disconnect(watch);
        return client.state() == QAbstractSocket::ConnectedState;
    }
    QString ownOrigin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QByteArray ownHost() const { return "127.0.0.1:" + QByteArray::number(port); }

    std::shared_ptr<BrowserNoticeTaker> taker = std::make_shared<BrowserNoticeTaker>();
    std::vector<BrowserNoticeSocket> taken;
};

TEST_F(WebNoticeSocketTest, ABrowserLetInWithEditRightsGetsItsSocketFromItsOwnPage) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    QWebSocket client(ownOrigin());
    ASSERT_TRUE(open(client, token));
    ASSERT_TRUE(test::runUntil([&] { return taken.size() == 1; }));
    const BrowserNoticeSocket& socket = taken.front();
    const QList<AllowedBrowser> allowed = service->access().allowed();
    ASSERT_EQ(allowed.size(), 1);
    EXPECT_EQ(socket.id, allowed.first().id);
    EXPECT_EQ(socket.browser, allowed.first().name);
    EXPECT_EQ(socket.system, allowed.first().os);
    EXPECT_TRUE(socket.fullAccess());

    // What the browser says reaches the taker's channel, and back.
    QString heard;
    QObject::connect(socket.channel.get(), &MessageChannel::textReceived, [&heard](const QString& text) { heard = text; });
    client.sendTextMessage(QStringLiteral(R"({"t":"hello"})"));
    ASSERT_TRUE(test::runUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringLiteral(R"({"t":"hello"})"));

    // The owner forgets the browser: its rights end at once and its socket closes.
    service->disconnectBrowser(socket.id);
    EXPECT_FALSE(socket.fullAccess());
    EXPECT_TRUE(test::runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(WebNoticeSocketTest, EveryOtherAskIsRefused) {
    const QByteArray edit = admit(WebAccessDecision::allowEdit);
    const struct {
        const char* name;
        QByteArray token;
        QString origin;
        QByteArray host;
    } cases[] = {
        {"no browser let in", {}, ownOrigin(), {}},
        {"another site's page", edit, QStringLiteral("http://evil.example"), {}},
        {"no origin", edit, QString(), {}},
        {"the origin's port left out", edit, QStringLiteral("http://127.0.0.1"), {}},
        {"another host asked", edit, ownOrigin(), "localhost:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWebSocket client(c.origin);
        EXPECT_FALSE(open(client, c.token, c.host));
    }
    EXPECT_TRUE(taken.empty());

    // With nobody mirroring notifications, even the browser's own page is refused.
    taker->remove();
    QWebSocket client(ownOrigin());
    EXPECT_FALSE(open(client, edit));
}

TEST_F(WebNoticeSocketTest, AViewOnlyBrowserIsRefused) {
    const QByteArray view = admit(WebAccessDecision::allowView);
    QWebSocket client(ownOrigin());
    EXPECT_FALSE(open(client, view));
    EXPECT_TRUE(taken.empty());
}

TEST(WebNoticeSocketOrigin, TheOriginMustNameTheHostAsWritten) {
    EXPECT_TRUE(WebNoticeSocketFeature::sameSite("http://studio.local:8080", "studio.local:8080"));
    EXPECT_TRUE(WebNoticeSocketFeature::sameSite("http://Studio.local:8080", "studio.local:8080"));
    EXPECT_FALSE(WebNoticeSocketFeature::sameSite("http://studio.local:80", "studio.local"));
    EXPECT_FALSE(WebNoticeSocketFeature::sameSite("http://studio.local", "studio.local:80"));
    EXPECT_FALSE(WebNoticeSocketFeature::sameSite("", "studio.local"));
    EXPECT_FALSE(WebNoticeSocketFeature::sameSite("null", "null"));
    EXPECT_FALSE(WebNoticeSocketFeature::sameSite("http://studio.local", ""));
}

} // namespace
} // namespace parvolan
