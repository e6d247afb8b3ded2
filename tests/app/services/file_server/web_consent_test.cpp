// A browser's way in: the waiting page, the owner's answer, the token, and what happens when
// the owner refuses or nobody answers.

#include "app/core/log/logging_service.h"
#include "tests/app/services/file_server/web_server_fixture.h"

namespace parvolan::test {
namespace {

using ConsentTest = WebServerTest;

TEST_F(ConsentTest, AllowedBrowserPicksUpItsTokenAndGetsIn) {
    nextDecision.reset(); // the owner answers later
    const WebAnswerSeen waiting = page("/");
    EXPECT_EQ(waiting.status, 200);
    EXPECT_EQ(waiting.header("x-velk-access"), "pending");
    const QByteArray ask = waiting.cookie("parvolan_ask").value_or(QByteArray());
    ASSERT_EQ(ask.size(), 32);
    drainEvents();
    ASSERT_EQ(asks.size(), 1u);
    const QString code = asks.front().code;
    EXPECT_TRUE(waiting.body.contains(("<span>" + code.left(1) + "</span>").toUtf8()));

    // Reloading shows the same code and makes no second ask.
    const WebAnswerSeen reload = page("/", "parvolan_ask=" + ask);
    EXPECT_EQ(reload.header("x-velk-access"), "pending");
    EXPECT_FALSE(reload.cookie("parvolan_ask").has_value());
    EXPECT_EQ(get("/_velk/state", {{"Cookie", "parvolan_ask=" + ask}}).json().value(u"code").toString(), code);
    drainEvents();
    EXPECT_EQ(asks.size(), 1u);

    // Without a token nothing but the gate's own routes answers.
    EXPECT_EQ(get("/files").status, 401);

    ASSERT_TRUE(service->access().answer(asks.front().id, WebAccessDecision::allowEdit));
    const WebAnswerSeen state = get("/_velk/state", {{"Cookie", "parvolan_ask=" + ask}});
    EXPECT_EQ(state.json().value(u"state").toString(), QStringLiteral("allowed"));
    const QByteArray token = state.cookie("parvolan_web").value_or(QByteArray());
    EXPECT_EQ(token.size(), 64);
    EXPECT_EQ(state.cookie("parvolan_ask"), QByteArray()); // cleared

    const WebAnswerSeen files = get("/files", {withToken(token)});
    EXPECT_EQ(files.status, 200);
    EXPECT_TRUE(files.json().contains(u"files"));
    EXPECT_EQ(service->connectedBrowsersCount(), 1);
    const WebAnswerSeen access = get("/_velk/access", {withToken(token)});
    EXPECT_EQ(access.json().value(u"permission").toString(), QStringLiteral("edit"));
}

TEST_F(ConsentTest, RefusedBrowserWaitsBeforeItMayAskAgain) {
    nextDecision = WebAccessDecision::deny;
    const WebAnswerSeen waiting = page("/");
    const QByteArray ask = waiting.cookie("parvolan_ask").value_or(QByteArray());
    drainEvents();
    const WebAnswerSeen state = get("/_velk/state", {{"Cookie", "parvolan_ask=" + ask}});
    EXPECT_EQ(state.json().value(u"state").toString(), QStringLiteral("denied"));
    EXPECT_EQ(state.json().value(u"retryIn").toInt(), 120);
    EXPECT_FALSE(state.cookie("parvolan_web").has_value());

    // A fresh cookie jar from the same address is refused too, without a new ask.
    clock = clock.addSecs(60);
    const WebAnswerSeen again = page("/");
    EXPECT_EQ(again.header("x-velk-access"), "denied");
    EXPECT_TRUE(again.body.contains("data-retry=\"60\""));
    drainEvents();
    EXPECT_EQ(asks.size(), 1u);

    clock = clock.addSecs(61);
    EXPECT_EQ(page("/").header("x-velk-access"), "pending");
}

TEST_F(ConsentTest, UnansweredAskExpires) {
    nextDecision.reset();
    const QByteArray ask = page("/").cookie("parvolan_ask").value_or(QByteArray());
    drainEvents();
    ASSERT_EQ(asks.size(), 1u);
    clock = clock.addSecs(181);
    const WebAnswerSeen state = get("/_velk/state", {{"Cookie", "parvolan_ask=" + ask}});
    EXPECT_EQ(state.json().value(u"state").toString(), QStringLiteral("expired"));
    EXPECT_FALSE(service->access().answer(asks.front().id, WebAccessDecision::allowEdit));
    EXPECT_FALSE(service->access().currentAsk().has_value());
}

TEST_F(ConsentTest, AnAllowedBrowserThatNeverPicksUpIsForgotten) {
    nextDecision = WebAccessDecision::allowView;
    page("/");
    drainEvents();
    ASSERT_EQ(service->access().allowed().size(), 1);
    clock = clock.addSecs(181);
    service->access().sweep();
    EXPECT_TRUE(service->access().allowed().isEmpty());
}

TEST_F(ConsentTest, TwoPendingAsksFromOneAddressMakeItBusy) {
    nextDecision.reset();
    EXPECT_EQ(page("/").header("x-velk-access"), "pending");
    EXPECT_EQ(page("/").header("x-velk-access"), "pending");
    EXPECT_EQ(page("/").header("x-velk-access"), "busy");
}

// Eight addresses with two asks each fill the owner's queue; a browser from a ninth still gets
// in line, in place of the newest ask of a crowded address, while a full queue still turns
// away one more from an address already in it. The owner's current question stays.
TEST_F(ConsentTest, AFullQueueMakesRoomForABrowserFromANewAddress) {
    nextDecision.reset();
    const auto pageFrom = [this](int last) {
        const QHostAddress from(QStringLiteral("127.0.3.%1").arg(last));
        return askWeb(port, {"GET", "/", {{"Accept", "text/html"}}, {}, true, from});
    };
    for (int address = 1; address <= 8; ++address) {
        EXPECT_EQ(pageFrom(address).header("x-velk-access"), "pending");
        EXPECT_EQ(pageFrom(address).header("x-velk-access"), "pending");
    }
    drainEvents();
    const std::optional<WebAccessAsk> head = service->access().currentAsk();
    ASSERT_TRUE(head.has_value());
    QStringList closed;
    QObject listening; // gone before `closed`, so the stop at tear-down tells no one
    QObject::connect(&service->access(), &WebAccess::askClosed, &listening, [&](const QString& id) { closed << id; });

    const WebAnswerSeen newcomer = pageFrom(9);
    EXPECT_EQ(newcomer.header("x-velk-access"), "pending");
    EXPECT_EQ(closed.size(), 1);
    EXPECT_NE(closed.value(0), head->id);
    EXPECT_EQ(service->access().currentAsk()->id, head->id);
    EXPECT_EQ(pageFrom(9).header("x-velk-access"), "busy");
    EXPECT_EQ(closed.size(), 1);
}

// Sixteen addresses with one ask each cannot keep a new browser out: its ask takes the place
// of the oldest behind the owner's current question, the address pushed out is busy for an
// ask's life, and the newcomer's ask stays in line while the flood goes on from the same sixteen.
TEST_F(ConsentTest, SixteenAddressesCannotKeepANewBrowserOut) {
    nextDecision.reset();
    const auto pageFrom = [this](int last) {
        const QHostAddress from(QStringLiteral("127.0.4.%1").arg(last));
        return askWeb(port, {"GET", "/", {{"Accept", "text/html"}}, {}, true, from});
    };
    for (int address = 1; address <= 16; ++address)
        EXPECT_EQ(pageFrom(address).header("x-velk-access"), "pending");
    drainEvents();
    const std::optional<WebAccessAsk> head = service->access().currentAsk();
    ASSERT_TRUE(head.has_value());
    QStringList closed;
    QObject listening; // gone before `closed`, so the stop at tear-down tells no one
    QObject::connect(&service->access(), &WebAccess::askClosed, &listening, [&](const QString& id) { closed << id; });

    EXPECT_EQ(pageFrom(100).header("x-velk-access"), "pending");
    ASSERT_EQ(closed.size(), 1);
    EXPECT_NE(closed.value(0), head->id);
    // The flood again, from every one of its addresses: none gets a place back.
    for (int address = 1; address <= 16; ++address)
        EXPECT_EQ(pageFrom(address).header("x-velk-access"), "busy") << address;
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(service->access().currentAsk()->id, head->id);

    // An ask's life later the pushed-out address may ask again.
    clock = clock.addSecs(181);
    service->access().sweep();
    EXPECT_EQ(pageFrom(2).header("x-velk-access"), "pending");
}

// The code tells the owner's screen from a guess: it is on the page and never in the log.
TEST_F(ConsentTest, TheCodeNeverReachesTheLog) {
    nextDecision.reset();
    QStringList lines;
    LoggingService::setSink([&lines](const LogRecord& record) { lines.append(record.line); });
    page("/");
    drainEvents();
    LoggingService::setSink({});
    ASSERT_EQ(asks.size(), 1u);
    const WebAccessAsk& ask = asks.front();
    const QStringList about = lines.filter(ask.id);
    ASSERT_FALSE(about.isEmpty()); // the ask itself is logged
    for (QString line : about)
        EXPECT_FALSE(line.remove(ask.id).contains(ask.code)) << line.toStdString();
}

TEST_F(ConsentTest, ViewOnlyBrowserReadsButChangesNothing) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    EXPECT_EQ(get("/files", {withToken(token)}).status, 200);
    const WebAnswerSeen change =
        askWeb(port, {"POST", "/api/rename", {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)}}, "{}"});
    EXPECT_EQ(change.status, 403);
    EXPECT_EQ(change.header("x-velk-access"), "view-only");
}

// The pages ask the gate what the owner allowed, so that they offer a browser only what it may
// do; the answer names the browser, renews its token, and needs one.
TEST_F(ConsentTest, AccessRouteAnswersWhatTheOwnerAllowed) {
    const struct {
        WebAccessDecision decision;
        QString permission;
    } cases[] = {{WebAccessDecision::allowView, QStringLiteral("view")},
                 {WebAccessDecision::allowEdit, QStringLiteral("edit")}};
    for (const auto& [decision, permission] : cases) {
        SCOPED_TRACE(permission.toStdString());
        const QByteArray token = admit(decision);
        const WebAnswerSeen access = get("/_velk/access", {withToken(token)});
        EXPECT_EQ(access.status, 200);
        EXPECT_EQ(access.json().value(u"permission").toString(), permission);
        const QString h = webaccess::sha256Hex(QString::fromLatin1(token));
        const QList<AllowedBrowser> allowed = service->access().allowed();
        const auto browser = std::find_if(allowed.begin(), allowed.end(), [&](const AllowedBrowser& b) { return b.h == h; });
        ASSERT_NE(browser, allowed.end());
        EXPECT_EQ(access.json().value(u"id").toString(), browser->id);
        EXPECT_EQ(access.cookie("parvolan_web"), token);
    }
    const WebAnswerSeen stranger = get("/_velk/access");
    EXPECT_EQ(stranger.status, 401);
    EXPECT_FALSE(stranger.json().contains(u"permission"));
}

TEST_F(ConsentTest, DisconnectedBrowserMustAskAgain) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    ASSERT_EQ(service->connectedBrowsersCount(), 0); // the state route does not count as a visit
    EXPECT_EQ(get("/files", {withToken(token)}).status, 200);
    service->disconnectBrowser(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(get("/files", {withToken(token)}).status, 401);
    EXPECT_EQ(page("/", "parvolan_web=" + token).header("x-velk-access"), "disconnected");
    const WebAnswerSeen state = get("/_velk/state", {withToken(token)});
    EXPECT_EQ(state.json().value(u"state").toString(), QStringLiteral("disconnected"));
    EXPECT_EQ(state.cookie("parvolan_web"), QByteArray());
}

TEST_F(ConsentTest, BlockedAddressIsRefusedEverywhere) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    service->blockBrowserPermanently(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(get("/files", {withToken(token)}).status, 403);
    EXPECT_EQ(page("/").header("x-velk-access"), "blocked");
    EXPECT_EQ(get("/_velk/state").json().value(u"state").toString(), QStringLiteral("blocked"));
    service->access().unblock(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page("/").header("x-velk-access"), "pending");
}

TEST_F(ConsentTest, TicketWorksOnceThroughTheClaim) {
    const QString ticket = QStringLiteral("ABCDEF0123456789abcdef0123456789");
    service->access().preApprove(ticket);
    const auto claim = [this](const QString& t) {
        return askWeb(port, {"POST", "/_velk/claim", {{"Content-Type", "application/json"}},
                             "{\"t\":\"" + t.toUtf8() + "\"}"});
    };
    const WebAnswerSeen first = claim(ticket.toLower());
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.json().value(u"to").toString(), QStringLiteral("/app/"));
    EXPECT_EQ(first.cookie("parvolan_web").value_or(QByteArray()).size(), 64);
    EXPECT_EQ(claim(ticket).status, 403);
    EXPECT_THROW(service->access().preApprove(QStringLiteral("xyz")), std::invalid_argument);
}

TEST_F(ConsentTest, AllowedBrowsersSurviveARestartButUnclaimedOnesDoNot) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    nextDecision = WebAccessDecision::allowView;
    askWeb(port, {"GET", "/", {{"Accept", "text/html"}, {"User-Agent", "Firefox/1"}}, {}}); // never picked up
    drainEvents();
    const QString h = webaccess::sha256Hex(QString::fromLatin1(token));
    ASSERT_TRUE(runUntil([&] { return store->getString(QStringLiteral("parvolan.web.allowed")).value_or(QString()).contains(h); }));
    WebAccessOptions options{&webguard::needsEdit, [this] { return clock; }, store.get()};
    WebAccess reloaded(options);
    await(reloaded.load());
    ASSERT_EQ(reloaded.allowed().size(), 1);
    EXPECT_EQ(reloaded.allowed().first().h, h);
}

} // namespace
} // namespace parvolan::test
