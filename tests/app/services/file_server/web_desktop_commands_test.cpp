/*
 * Tests the route through which a desktop running in a browser collects commands and reports back
 * on them. The fixture subclass wraps both halves of the exchange, a GET that polls and a POST
 * that acknowledges, under one client id. The main test starts an open as a detached coroutine,
 * polls until its command arrives, then posts the command's requestId back so that the coroutine
 * can finish. The others cover refused ids and methods, and the loss of desktops when their
 * browser is disconnected.
 */
#include "app/core/async/detached.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class WebDesktopCommandsTest : public WebServerTest {
protected:
    WebAnswerSeen poll(const QByteArray& client, const QByteArray& token) {
        return get("/commands?client=" + client, {withToken(token)});
    }
    WebAnswerSeen acknowledge(const QByteArray& client, const QByteArray& token, const QByteArray& body) {
        return askWeb(port, {"POST", "/commands?client=" + client,
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "application/json"}},
                             body});
    }
    // A well-formed id of 64 characters. The refusal test derives its bad ids from this one: cut
    // to 63 characters, or with the letters in upper case.
    const QByteArray desktop = QByteArray(63, 'a') + "1";
};

// A browser desktop polls, fetches an open command with playback, and its acknowledgement
// completes the open on this computer.
TEST_F(WebDesktopCommandsTest, ADesktopFetchesAndAcknowledgesAnOpen) {
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/film.mp4"), "frames");
    const QByteArray token = admit(WebAccessDecision::allowView);
    const WebAnswerSeen first = poll(desktop, token);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"j({"commands":[]})j");
    EXPECT_EQ(first.header("cache-control"), "no-store");
    EXPECT_EQ(first.header("content-type"), "application/json");

    // Unset while the open is waiting, an empty string once it succeeded, the error's message if
    // it failed. Shared, because a failed ASSERT leaves the test body while the coroutine may
    // still write to it.
    auto done = std::make_shared<std::optional<QString>>();
    // The lambda captures nothing: it is a temporary gone at the end of this statement, while the
    // coroutine runs on. Parameters live in the coroutine's own frame, so what it needs is passed
    // in or, like the id, rebuilt inside.
    startDetached([](DesktopCommands* commands, QString file, QString shared,
                     std::shared_ptr<std::optional<QString>> into) -> Task<void> {
        QString failure;
        const DesktopPlayback playback{2000, 1.0, true};
        try {
            co_await commands->open(QString::fromLatin1(QByteArray(63, 'a') + "1"), file, shared, playback);
        } catch (const DesktopCommandError& e) {
            failure = e.message();
        }
        *into = failure;
    }(&desktops->commands(), root + u'/' + folder + QStringLiteral("/film.mp4"), root, done),
                  QStringLiteral("WebDesktopCommandsTest"));

    // Gathered: the wait asks more than once, and each poll empties the queue.
    QJsonArray commands;
    ASSERT_TRUE(runUntil([&] {
        for (const QJsonValue& command : poll(desktop, token).json().value(u"commands").toArray())
            commands.append(command);
        return !commands.isEmpty();
    }));
    const QJsonObject command = commands[0].toObject();
    EXPECT_EQ(command.value(u"name").toString(), QStringLiteral("film.mp4"));
    const QByteArray requestId = command.value(u"requestId").toString().toLatin1();

    struct Case {
        QByteArray body;
        int status;
        QByteArray answer;
    };
    // An unknown id, an id that is a number, a body that is not JSON, and one of 5,016 bytes,
    // which is turned away for its size and not for its id.
    const QList<Case> refused{
        {R"j({"requestId":"00000000000000000000000000000000","ready":true})j", 400, "Invalid desktop session"},
        {R"j({"requestId":7,"ready":true})j", 400, "Invalid desktop session"},
        {"not json", 400, "Invalid desktop session"},
        {QByteArray(R"j({"requestId":")j") + QByteArray(5000, 'x') + R"j("})j", 400, "Request too large"},
    };
    for (const Case& c : refused) {
        const WebAnswerSeen answer = acknowledge(desktop, token, c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.left(60).toStdString();
        EXPECT_EQ(answer.body, c.answer);
    }
    EXPECT_FALSE(done->has_value());
    // The token is view-only, yet this POST is accepted.
    const WebAnswerSeen ack = acknowledge(desktop, token, R"j({"requestId":")j" + requestId + R"j(","ready":true})j");
    EXPECT_EQ(ack.status, 200);
    EXPECT_EQ(ack.body, "{}");
    ASSERT_TRUE(runUntil([&] { return done->has_value(); }));
    EXPECT_EQ(*done, QString());
}

TEST_F(WebDesktopCommandsTest, BadPollsAndOtherMethodsAreRefused) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    EXPECT_EQ(poll(desktop.left(63), token).status, 400);
    EXPECT_EQ(poll(desktop.toUpper(), token).body, "Invalid desktop session");
    EXPECT_EQ(get("/commands", {withToken(token)}).status, 400) << "no client is an empty id";
    // Id, token and Origin match those of an accepted acknowledgement; the method is what gets
    // this refused.
    const WebAnswerSeen put = askWeb(port, {"PUT", "/commands?client=" + desktop,
                                            {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)}},
                                            {}});
    EXPECT_EQ(put.status, 403);
    EXPECT_EQ(put.body, "Desktop connection required");
}

// The owner disconnecting the browser drops its desktops, and their open requests fail.
TEST_F(WebDesktopCommandsTest, DisconnectingTheBrowserDropsItsDesktops) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    ASSERT_EQ(poll(desktop, token).status, 200);
    // One poll is enough to register the desktop.
    ASSERT_EQ(desktops->commands().connected().size(), 1);
    service->disconnectBrowser(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(desktops->commands().connected().isEmpty());
}

} // namespace
