// Browser pages' sound sockets on the web file server: only a browser the owner let in, asking
// from the address it names as its host, gets one, and it reaches whoever takes browsers' sound
// as a message channel, named by the browser; forgetting the browser closes it.

#include "app/services/peer/common/message_channel.h"
#include "app/services/web_sound/web_sound_feature.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The fixture stands at both ends of the socket: open() plays the browser's page, while the
// handler installed in the taker keeps what the server hands over in `taken` and what the page
// says in `heard`.
class WebSoundTest : public WebServerTest {
protected:
    void SetUp() override {
        WebServerTest::SetUp();
        taker->install([this](AllowedBrowser browser, std::shared_ptr<MessageChannel> channel) {
            // The channel is sender and context at once, so the connection ends with it; the copy
            // kept in `taken` holds the channel alive meanwhile.
            QObject::connect(channel.get(), &MessageChannel::textReceived, channel.get(),
                             [this](const QString& text) { heard.append(text); });
            taken.append({browser, channel});
        });
        sound = std::make_shared<WebSoundFeature>(taker);
        service->addFeature(sound);
    }

    // A page's socket with `origin` and, when given, the browser's token; whether it opened.
    bool open(QWebSocket& socket, const QString& origin, const QByteArray& token) {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/peer-api/audio").arg(port)));
        if (!token.isEmpty())
            request.setRawHeader("Cookie", "parvolan_web=" + token);
        request.setRawHeader("Origin", origin.toUtf8());
        bool settled = false;
        QObject::connect(&socket, &QWebSocket::connected, [&settled] { settled = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [&settled] { settled = true; });
        socket.open(request);
        runUntil([&] { return settled; });
        // Either signal ends the wait, so the flag says only that the attempt is over; the
        // socket's state tells whether it opened.
        return socket.state() == QAbstractSocket::ConnectedState;
    }
    QString here() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    struct Taken {
        AllowedBrowser browser;
        std::shared_ptr<MessageChannel> channel;
    };
    std::shared_ptr<WebSoundTaker> taker = std::make_shared<WebSoundTaker>();
    std::shared_ptr<WebSoundFeature> sound;
    QList<Taken> taken;
    QStringList heard;
};

} // namespace

TEST(WebSoundOrigin, OnlyAnOriginNamingTheHostAsWrittenPasses) {
    EXPECT_TRUE(WebSoundFeature::sameAuthority("http://192.168.1.5:9999", "192.168.1.5:9999"));
    EXPECT_TRUE(WebSoundFeature::sameAuthority("https://192.168.1.5:9999/app/", "192.168.1.5:9999"));
    // Names are not resolved, so a name and an address differ even if both lead to one machine;
    // nor is a missing port filled in, as the next case shows.
    EXPECT_FALSE(WebSoundFeature::sameAuthority("http://192.168.1.5:9999", "studio.local:9999"));
    EXPECT_FALSE(WebSoundFeature::sameAuthority("http://192.168.1.5", "192.168.1.5:9999"));
    EXPECT_FALSE(WebSoundFeature::sameAuthority("", "192.168.1.5:9999"));
    // Browsers send the word null for a page with no origin to name, such as a sandboxed frame.
    EXPECT_FALSE(WebSoundFeature::sameAuthority("null", "192.168.1.5:9999"));
    EXPECT_FALSE(WebSoundFeature::sameAuthority("http://192.168.1.5:9999", ""));
}

TEST_F(WebSoundTest, ABrowserLetInGetsItsSocketAndForgettingItClosesIt) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    ASSERT_FALSE(token.isEmpty());
    QWebSocket page;
    ASSERT_TRUE(open(page, here(), token));
    ASSERT_TRUE(runUntil([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0].browser.permission, WebPermission::view);
    EXPECT_FALSE(taken[0].browser.id.isEmpty());
    page.sendTextMessage(QStringLiteral("{\"type\":\"hello\"}"));
    ASSERT_TRUE(runUntil([&] { return heard.size() == 1; }));

    // The channel must be closed by the time this returns, so the next check does not wait; the
    // page hears of it over the network and needs the event loop to run.
    sound->browserForgotten(taken[0].browser.id);
    EXPECT_TRUE(taken[0].channel->isClosed());
    EXPECT_TRUE(runUntil([&] { return page.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(WebSoundTest, AnotherSitesPageAStrangerOrNobodyTakingSoundGetsNoSocket) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    QWebSocket elsewhere;
    // The token is good, so only the origin can refuse this one; the next has the right origin and
    // lacks only the token.
    EXPECT_FALSE(open(elsewhere, QStringLiteral("http://evil.example"), token));
    QWebSocket stranger;
    EXPECT_FALSE(open(stranger, here(), QByteArray()));
    // Removed last, so that the two refusals above happen with a handler in place and the one
    // below has nothing else against it.
    taker->remove();
    QWebSocket unserved;
    EXPECT_FALSE(open(unserved, here(), token));
    EXPECT_TRUE(taken.isEmpty());
}
