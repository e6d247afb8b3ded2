// The browser sharing sheet's logic over a real web file server on loopback: start and stop,
// the live lists of the access gate, and removing a browser that is still connected.

#include "app/presentation/browser_sharing/velk_browser_sharing.h"
#include "app/presentation/connect_kit/velk_qr_code.h"
#include "app/core/notify/notification_taps.h"
#include "app/core/store/settings_store.h"
#include "app/services/file_server/file_server_service.h"
#include "tests/app/services/file_server/web_test_client.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan::test {
namespace {

// The row label "Firefox on Linux" expected further down is derived from this text.
const QString kAgent = QStringLiteral(
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0");

// Each test gets its own settings file, server and sharing, all driven by one clock that stands
// still. The sharing works on a raw pointer to the server, and the server on a raw pointer to the
// store, so they have to be taken down in the opposite order to their creation.
class BrowserSharingTest : public ::testing::Test {
protected:
    // What the sheet reads besides the sharing it is given.
    TestServices services;
    void SetUp() override {
        // A fixed time makes the "Seen 09:05" subtitle exact.
        clock = QDateTime(QDate(2026, 3, 14), QTime(9, 5));
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        FileServerOptions options;
        options.address = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, so expected addresses are built from
        // server->port() after the start.
        options.port = 0;
        options.now = [this] { return clock; };
        // The server binds to loopback, but the address it shows comes from this made-up
        // interface, so the texts are the same on every machine.
        options.interfaces = [] { return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}}; };
        options.hostName = [] { return QStringLiteral("studio"); };
        options.store = store.get();
        server = std::make_unique<FileServerService>(options, FileServerHooks{}, nullptr);
        sharing = std::make_unique<VelkBrowserSharing>(server.get(), [this] { return clock; });
    }
    void TearDown() override {
        // The sharing goes first because it points at the server, and the stop is awaited before
        // the server itself is destroyed.
        sharing.reset();
        await(server->stopServer());
        // The server's last writes (some made as it goes) reach the disk in a worker: they land
        // before the folder goes, not in the middle of a later test.
        server.reset();
        await(store->flush());
    }

    // Starting is asynchronous: the event loop runs until busy() falls, for ten seconds at most. A
    // failed ASSERT here leaves only this helper, and the calling test carries on.
    void startSharing() {
        sharing->start();
        ASSERT_TRUE(runUntil([this] { return !sharing->busy(); }, 10'000));
    }
    WebAnswerSeen ask(const QByteArray& target, const QByteArray& cookie = {}) {
        // The browser is recognised by its agent text, so each request carries the same one.
        // Leaving out the cookie makes the request that of a newcomer.
        QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "text/html"}, {"User-Agent", kAgent.toUtf8()}};
        if (!cookie.isEmpty())
            headers.append({"Cookie", cookie});
        return askWeb(server->port(), {"GET", target, headers, {}});
    }
    // A browser asks, the owner allows it where the approval queue would, the browser picks up
    // its token.
    QByteArray admitBrowser() {
        // Two cookies take part: the first answer hands out parvolan_ask, which stands for the
        // waiting request, and once the owner has answered, showing it again brings parvolan_web,
        // the token for later requests. A step that fails gives an empty token, which callers must
        // check.
        const WebAnswerSeen waiting = ask("/");
        const QByteArray askCookie = waiting.cookie("parvolan_ask").value_or(QByteArray());
        const std::optional<WebAccessAsk> pending = server->access().currentAsk();
        // ASSERT cannot be used in a function that returns a value, hence the EXPECT followed by a
        // return.
        EXPECT_TRUE(pending.has_value());
        if (!pending)
            return {};
        EXPECT_TRUE(server->access().answer(pending->id, WebAccessDecision::allowEdit));
        const WebAnswerSeen state = ask("/_velk/state", "parvolan_ask=" + askCookie);
        return state.cookie("parvolan_web").value_or(QByteArray());
    }

    QDateTime clock;
    // Declared before the store, so the folder is removed only after the store that writes into it
    // is gone.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<FileServerService> server;
    std::unique_ptr<VelkBrowserSharing> sharing;
};

TEST_F(BrowserSharingTest, StartsAndStopsTheServerAndShowsItsAddress) {
    EXPECT_FALSE(sharing->running());
    EXPECT_TRUE(sharing->address().isEmpty());
    // What the settings row reads at each change.
    QStringList statuses;
    // The status is recorded inside the signal, since "Starting" and "Stopping" are gone again by
    // the time busy() falls.
    QObject::connect(sharing.get(), &VelkBrowserSharing::stateChanged, sharing.get(),
                     [&] { statuses << sharing->status() + (sharing->live() ? " (live)" : ""); });
    sharing->start();
    ASSERT_TRUE(runUntil([this] { return !sharing->busy(); }, 10'000));
    EXPECT_TRUE(sharing->running());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), QStringLiteral("Starting"));
    EXPECT_EQ(statuses.last(), QStringLiteral("192.168.1.5:%1 (live)").arg(server->port()));
    EXPECT_FALSE(sharing->failed());
    EXPECT_EQ(server->serverUrl().value_or(QStringLiteral("none")), QStringLiteral("http://192.168.1.5:%1").arg(server->port()));
    EXPECT_EQ(sharing->address(), QStringLiteral("http://192.168.1.5:%1").arg(server->port()));

    statuses.clear();
    sharing->stop();
    ASSERT_TRUE(runUntil([this] { return !sharing->busy(); }, 10'000));
    EXPECT_FALSE(sharing->running());
    // "Stopping" may stand anywhere in the list, but the idle text must be the last thing the row
    // was told.
    EXPECT_TRUE(statuses.contains(QStringLiteral("Stopping"))) << statuses.join(", ").toStdString();
    EXPECT_EQ(statuses.last(), QStringLiteral("Open this computer's files in a browser"));
    EXPECT_FALSE(server->isRunning());
    EXPECT_TRUE(sharing->address().isEmpty());
}

// A tap that no feature took reaches the sharing screen while it is there: "copy_ip" copies the
// address the server has now, and a screen that went answers nothing.
TEST_F(BrowserSharingTest, TheScreenAnswersLeftoverNotificationTapsWhileItLives) {
    NotificationTaps taps;
    // Hooked up before the server has a port: the address has to be looked up when the tap comes,
    // not when the handler is registered.
    sharing->answerTaps(&taps);
    startSharing();
    const QString address = QStringLiteral("http://192.168.1.5:%1").arg(server->port());
    // A marker text tells a fresh copy from something that was already on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    taps.respond({QStringLiteral("copy_ip"), QString()});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The taps object outlives the sharing here, so the next tap shows whether the handler went
    // away with it.
    sharing.reset();
    taps.respond({QStringLiteral("copy_ip"), QString()});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // TearDown stops the server without the screen.
    sharing = std::make_unique<VelkBrowserSharing>(server.get(), [this] { return clock; });
}

TEST_F(BrowserSharingTest, AStartThatFailsSaysSoAndStaysOff) {
    // No address a browser could reach: the server refuses to run.
    FileServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    // An empty interface list leaves no address to offer, although binding to loopback would work.
    options.interfaces = [] { return NetworkInterfaceAddresses{}; };
    options.store = store.get();
    FileServerService offline(options, FileServerHooks{}, nullptr);
    // Declared after the server it points at, so it is destroyed before it.
    VelkBrowserSharing view(&offline, [this] { return clock; });
    QSignalSpy notices(&view, &VelkBrowserSharing::notice);
    view.start();
    ASSERT_TRUE(runUntil([&] { return !view.busy(); }, 10'000));
    EXPECT_FALSE(view.running());
    EXPECT_TRUE(view.failed());
    // One failed start gives exactly one notice; its first argument is the text and its second the
    // tone.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).at(1).toString(), QStringLiteral("danger"));
}

TEST_F(BrowserSharingTest, AnAllowedBrowserShowsUpLiveAndRemovingItDropsItsConnectionFirst) {
    startSharing();
    // The list is empty before loading too, so checking it earlier would prove nothing about what
    // was loaded.
    ASSERT_TRUE(runUntil([this] { return sharing->loaded(); }, 10'000));
    EXPECT_TRUE(sharing->allowed().isEmpty());

    const QByteArray token = admitBrowser();
    ASSERT_FALSE(token.isEmpty());
    // The heartbeat is a request made with the new token, after which the browser is expected to
    // count as connected.
    ASSERT_EQ(ask("/heartbeat", "parvolan_web=" + token).status, 200);
    EXPECT_EQ(server->connectedBrowsersCount(), 1);
    EXPECT_EQ(sharing->stopQuestion().value(QStringLiteral("message")).toString(),
              QStringLiteral("This disconnects 1 connected browser."));

    ASSERT_EQ(sharing->allowed().size(), 1);
    const QVariantMap row = sharing->allowed().first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("label")).toString(), QStringLiteral("Firefox on Linux"));
    // "Can edit" follows from the allowEdit answer in admitBrowser, and 09:05 from the fixture's
    // clock.
    EXPECT_EQ(row.value(QStringLiteral("subtitle")).toString(), QStringLiteral("Can edit · Seen 09:05"));

    // The connection must be gone by the time the gate forgets the browser.
    QStringList order;
    // Both signals write to one list, so their order can be compared. With the sharing as context
    // the connections end when TearDown resets it, before the stopping server could signal into a
    // list that no longer exists.
    QObject::connect(server.get(), &FileServerService::browsersChanged, sharing.get(), [&] { order << QStringLiteral("dropped"); });
    QObject::connect(&server->access(), &WebAccess::changed, sharing.get(), [&] { order << QStringLiteral("revoked"); });
    QSignalSpy notices(sharing.get(), &VelkBrowserSharing::notice);
    sharing->remove(row.value(QStringLiteral("id")).toString());
    // Nothing waits here: the removal must have dropped the connection and told the gate before
    // remove() returns.
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), QStringLiteral("dropped"));
    EXPECT_TRUE(order.contains(QStringLiteral("revoked")));
    EXPECT_EQ(server->connectedBrowsersCount(), 0);
    EXPECT_TRUE(sharing->allowed().isEmpty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Firefox on Linux removed"));
    // The old token is tried once more: a non-empty x-velk-access header shows that the gate no
    // longer lets it through as before.
    EXPECT_NE(ask("/heartbeat", "parvolan_web=" + token).header("x-velk-access"), QByteArray());
}

TEST_F(BrowserSharingTest, BlockedBrowsersAreListedAndCanBeUnblocked) {
    startSharing();
    const QByteArray token = admitBrowser();
    ASSERT_FALSE(token.isEmpty());
    const QString id = sharing->allowed().first().toMap().value(QStringLiteral("id")).toString();
    // The block goes through the server rather than the sharing, so the sharing's list has to pick
    // up a change it did not make.
    server->blockBrowserPermanently(id);
    ASSERT_EQ(sharing->blocked().size(), 1);
    const QVariantMap entry = sharing->blocked().first().toMap();
    EXPECT_EQ(entry.value(QStringLiteral("label")).toString(), QStringLiteral("Firefox on Linux"));
    // Unblocking uses the id from the blocked entry itself, not the one taken from the allowed
    // row.
    sharing->unblock(entry.value(QStringLiteral("id")).toString());
    EXPECT_TRUE(sharing->blocked().isEmpty());
}

// The sheet itself: the empty state, then a browser the owner allows elsewhere shows up while
// the sheet is open, and its Remove button takes it away again.
TEST_F(BrowserSharingTest, TheSheetFollowsTheGateLive) {
    startSharing();
    ASSERT_TRUE(runUntil([this] { return sharing->loaded(); }, 10'000));
    // The engine is declared first so that it outlives the component and the sheet made with it.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Parvolan.BrowserSharing
        VelkBrowserSharingSheet { width: 420 }
    )", QUrl(QStringLiteral("qrc:/browser_sharing_sheet_test.qml")));
    // Passed as an initial property, so the sharing is already there when the sheet's bindings are
    // first evaluated.
    std::unique_ptr<QObject> sheet(component.createWithInitialProperties({{QStringLiteral("sharing"), QVariant::fromValue(sharing.get())}}));
    ASSERT_TRUE(sheet) << component.errorString().toStdString();
    QQuickItem* const top = qobject_cast<QQuickItem*>(sheet.get());
    // An item that does not exist counts as not visible, so the sheet may either hide the empty
    // state or unload it.
    const auto visible = [&](const char* name) {
        QQuickItem* item = findItem(top, QString::fromLatin1(name));
        return item && item->isVisible();
    };
    EXPECT_TRUE(visible("noneYet"));
    ASSERT_NE(findItem(top, QStringLiteral("addressText")), nullptr);
    EXPECT_EQ(findItem(top, QStringLiteral("addressText"))->property("text").toString(), sharing->address());

    ASSERT_FALSE(admitBrowser().isEmpty());
    const QString id = sharing->allowed().first().toMap().value(QStringLiteral("id")).toString();
    QQuickItem* row = nullptr;
    // The row for a new browser is made while the event loop runs, so it is searched for
    // repeatedly; its object name carries the browser's id.
    ASSERT_TRUE(runUntil([&] { return (row = findItem(top, QStringLiteral("allowed:") + id)) != nullptr; }));
    EXPECT_FALSE(visible("noneYet"));
    QQuickItem* remove = nullptr;
    ASSERT_TRUE(runUntil([&] { return (remove = findItem(row, QStringLiteral("remove"))) != nullptr; }));
    ASSERT_NE(remove, nullptr);
    // The sheet is in no window that could take a mouse click, so the button's signal is raised
    // directly.
    QMetaObject::invokeMethod(remove, "clicked");
    // The gate has forgotten the browser as soon as the click returns, while the sheet is given
    // time to show the empty state again.
    EXPECT_FALSE(server->access().browserById(id).has_value());
    ASSERT_TRUE(runUntil([&] { return visible("noneYet"); }));
}

// Turning sharing off from the settings asks first; cancelling leaves it on.
TEST_F(BrowserSharingTest, TheSettingsAskBeforeSharingStops) {
    startSharing();
    ASSERT_FALSE(admitBrowser().isEmpty());
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Parvolan.Kit
        import Parvolan.Desktop
        Item {
            width: 900
            height: 700
            property alias settings: panel
            VelkDesktopSettings { id: panel; width: 440 }
            VelkOverlayHost {}
        }
    )", QUrl(QStringLiteral("qrc:/settings_sharing_test.qml")));
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    QObject* const settings = scene->property("settings").value<QObject*>();
    // The sharing is set only after the scene exists, so the status text has to follow a property
    // that changes late.
    settings->setProperty("sharing", QVariant::fromValue(sharing.get()));
    QQuickItem* const top = qobject_cast<QQuickItem*>(scene.get());
    QQuickItem* const status = findItem(top, QStringLiteral("sharingStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("192.168.1.5:%1").arg(server->port()));

    // Asks to switch sharing off, then presses the named button of the question that opens. It
    // returns only when that button is gone, so a second call cannot find the button of the
    // question before it.
    const auto answer = [&](const char* button) {
        QMetaObject::invokeMethod(settings, "switchSharing", Q_ARG(QVariant, false));
        QQuickItem* pressed = nullptr;
        EXPECT_TRUE(runUntil([&] { return (pressed = findItem(top, QString::fromLatin1(button))) != nullptr; }));
        if (!pressed)
            return;
        // The title sits two parents above the button, which ties this check to how the dialog is
        // nested.
        EXPECT_EQ(pressed->parentItem()->parentItem()->property("title").toString(), QStringLiteral("Stop sharing?"));
        EXPECT_TRUE(runUntil([&] { return pressed->isEnabled() && pressed->isVisible(); }));
        QMetaObject::invokeMethod(pressed, "clicked");
        EXPECT_TRUE(runUntil([&] { return findItem(top, QString::fromLatin1(button)) == nullptr; }));
    };
    answer("cancel");
    // A stop wrongly started by cancelling gets its chance to run before running() is checked.
    test::drainEvents();
    EXPECT_TRUE(sharing->running());
    answer("confirm");
    // Both are awaited, because the idle text depends on the server being off and on no change
    // being under way.
    ASSERT_TRUE(runUntil([this] { return !sharing->running() && !sharing->busy(); }, 10'000));
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Open this computer's files in a browser"));
}

TEST(BrowserSharingTexts, StatusAndStopQuestion) {
    struct Case {
        bool on;
        bool busy;
        const char* address;
        const char* status;
    };
    for (const Case& c : std::initializer_list<Case>{
             {false, true, "", "Starting"},
             {true, true, "http://192.168.1.5:9999", "Stopping"},
             {true, false, "http://192.168.1.5:9999/", "192.168.1.5:9999"},
             {true, false, "", "Waiting for Wi-Fi"},
             {false, false, "", "Open this computer's files in a browser"},
         })
        EXPECT_EQ(VelkBrowserSharing::statusText(c.on, c.busy, QString::fromLatin1(c.address)), QString::fromUtf8(c.status))
            << c.status;
    // Zero gets a sentence of its own instead of "0 connected browsers", and one takes the
    // singular.
    EXPECT_EQ(VelkBrowserSharing::stopMessage(0), QStringLiteral("Browsers on your network lose access to this computer."));
    EXPECT_EQ(VelkBrowserSharing::stopMessage(1), QStringLiteral("This disconnects 1 connected browser."));
    EXPECT_EQ(VelkBrowserSharing::stopMessage(2), QStringLiteral("This disconnects 2 connected browsers."));
}

TEST(BrowserSharingTexts, LabelsGlyphsAndLastSeen) {
    using S = VelkBrowserSharing;
    // Blanks around a name are trimmed, and a system called "Unknown" is left out of the label.
    EXPECT_EQ(S::browserLabel(QStringLiteral(" Chrome "), QStringLiteral("Android 14")), QStringLiteral("Chrome on Android 14"));
    EXPECT_EQ(S::browserLabel(QStringLiteral("Chrome"), QStringLiteral("Unknown")), QStringLiteral("Chrome"));
    // When the browser is unknown its network address stands in, even though the system is known;
    // with nothing at all the label is plain "Browser".
    EXPECT_EQ(S::browserLabel(QStringLiteral("Unknown browser"), QStringLiteral("Linux"), QStringLiteral("10.0.0.7")),
              QStringLiteral("10.0.0.7"));
    EXPECT_EQ(S::browserLabel({}, {}), QStringLiteral("Browser"));

    // Safari's mark wins over Firefox's when a text names both.
    EXPECT_EQ(S::browserGlyph(QStringLiteral("Firefox Safari")), S::browserGlyph(QStringLiteral("safari")));
    EXPECT_NE(S::browserGlyph(QStringLiteral("Firefox")), S::browserGlyph(QStringLiteral("Safari")));
    EXPECT_NE(S::browserGlyph(QStringLiteral("Firefox")), S::browserGlyph(QStringLiteral("Chrome")));

    // Ten past midnight separates the calendar day from elapsed time: 23:59 was only eleven
    // minutes ago but is already shown as a date, while 00:05 is still a time.
    const QDateTime now(QDate(2026, 3, 14), QTime(0, 10));
    EXPECT_EQ(S::seenText(QDateTime(QDate(2026, 3, 14), QTime(0, 5)), now), QStringLiteral("Seen 00:05"));
    EXPECT_EQ(S::seenText(QDateTime(QDate(2026, 3, 13), QTime(23, 59)), now), QStringLiteral("Seen 13/3"));
    // The same day and month a year earlier must not pass for today, so the year counts in the
    // comparison though it is not shown.
    EXPECT_EQ(S::seenText(QDateTime(QDate(2025, 3, 14), QTime(9, 0)), now), QStringLiteral("Seen 14/3"));
}


} // namespace
} // namespace parvolan::test
