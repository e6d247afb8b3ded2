#include "host/host_info.h"
#include "host/link_notification.h"
#include "host/velk_awake.h"
#include "tests/host/fake_notifications.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"

#include <QDBusConnection>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

using test::FakeNotifications;

// The host's notification and the keep-awake reasons it shares its channel with, driven
// through the library's end of the messenger.
class LinkNotificationTest : public test::PrivateDesktopTest {
protected:
    void SetUp() override {
        PrivateDesktopTest::SetUp();
        if (HasFatalFailure())
            return;
        menu.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            menuCalls.append(call.method);
            result.success();
        });
        auto hostMenu = std::make_shared<toolkit::MethodChannel>(messenger.hostEnd(), QStringLiteral("parvolan/menu_bar"));
        auto link = std::make_shared<LinkNotification>(*client, [hostMenu] {
            hostMenu->invokeMethodDetached(QStringLiteral("disconnectAll"));
        });
        info = std::make_unique<HostInfo>(messenger.hostEnd(), *awake, SystemFacts(*client, dir.path()), nullptr, link);
    }
    void TearDown() override { info.reset(); }

    // What the library's link sync sends (title, text and the rest of its map).
    QVariant show(const QString& title, const QString& text) {
        const QVariantMap arguments{{QStringLiteral("title"), title},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("button"), QStringLiteral("Disconnect")},
                                    {QStringLiteral("wake"), true},
                                    {QStringLiteral("sound"), false}};
        return test::await(channel.call(QStringLiteral("peerLinkShow"), arguments));
    }
    QVariant hide() { return test::await(channel.call(QStringLiteral("peerLinkHide"), QVariantMap())); }
    // Lets the calls and their answers cross the bus.
    void settle() { test::runUntil([] { return false; }, 200); }

    std::unique_ptr<HostInfo> info;
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan_background_service")};
    toolkit::MethodChannel menu{messenger.libraryEnd(), QStringLiteral("parvolan/menu_bar")};
    QStringList menuCalls;
};

TEST_F(LinkNotificationTest, LinkedDevicesShowOneLastingNotificationThatFollowsTheLinks) {
    EXPECT_EQ(show(QStringLiteral("Connected to Pixel"), QStringLiteral("Stays connected while Parvolan is in the background.")),
              true);
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    const FakeNotifications::Shown first = desktop.notified.first();
    EXPECT_EQ(first.app, QStringLiteral("Parvolan"));
    EXPECT_EQ(first.title, QStringLiteral("Connected to Pixel"));
    EXPECT_EQ(first.text, QStringLiteral("Stays connected while Parvolan is in the background."));
    EXPECT_EQ(first.actions, (QStringList{QStringLiteral("disconnect"), QStringLiteral("Disconnect")}));
    EXPECT_EQ(first.timeout, 0) << "it never expires on its own";
    EXPECT_EQ(first.hints.value(QStringLiteral("resident")), true);
    EXPECT_TRUE(awake->awake());

    // A second device replaces the words in place; the same words again change nothing.
    show(QStringLiteral("Connected to 2 devices"), QStringLiteral("Pixel, Tablet"));
    ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() == 2; }));
    show(QStringLiteral("Connected to 2 devices"), QStringLiteral("Pixel, Tablet"));
    settle();
    ASSERT_EQ(desktop.notified.size(), 2);
    EXPECT_EQ(desktop.notified[1].replaces, desktop.lastId);
    ASSERT_EQ(desktop.open.size(), 1);
    EXPECT_EQ(desktop.open.first().text, QStringLiteral("Pixel, Tablet"));

    EXPECT_EQ(hide(), true);
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.isEmpty(); }));
    EXPECT_EQ(desktop.closed, QList<uint>{desktop.lastId});
    EXPECT_FALSE(awake->awake());
}

TEST_F(LinkNotificationTest, ItsButtonEndsTheLinksAsDisconnectAllDoes) {
    show(QStringLiteral("Connected to Pixel"), QStringLiteral("Stays connected while Parvolan is in the background."));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    // Another program's notification and another action are not ours.
    emit desktop.ActionInvoked(desktop.lastId + 7, QStringLiteral("disconnect"));
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("default"));
    settle();
    EXPECT_TRUE(menuCalls.isEmpty());
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("disconnect"));
    ASSERT_TRUE(test::runUntil([&] { return !menuCalls.isEmpty(); }));
    EXPECT_EQ(menuCalls, QStringList{QStringLiteral("disconnectAll")});
}

TEST_F(LinkNotificationTest, ChangesWhileTheServiceAnswersEndInTheLastStateWithOneNotification) {
    show(QStringLiteral("Connected to Pixel"), QStringLiteral("a"));
    show(QStringLiteral("Connected to 2 devices"), QStringLiteral("Pixel, Tablet"));
    hide();
    show(QStringLiteral("Connected to Tablet"), QStringLiteral("b"));
    settle();
    ASSERT_EQ(desktop.open.size(), 1);
    EXPECT_EQ(desktop.open.first().title, QStringLiteral("Connected to Tablet"));

    // Dismissed by the owner: it stays away until what it says changes.
    desktop.CloseNotification(desktop.open.firstKey());
    settle();
    const qsizetype sent = desktop.notified.size();
    show(QStringLiteral("Connected to Tablet"), QStringLiteral("b"));
    settle();
    EXPECT_EQ(desktop.notified.size(), sent);
    show(QStringLiteral("Connected to 2 devices"), QStringLiteral("Tablet, Pixel"));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    EXPECT_EQ(desktop.notified.last().replaces, 0u) << "the dismissed one is not reused";
}

// A device names itself: a service that reads markup in the text gets the name escaped, so it
// shows as written and never as a link or a picture; one that reads none gets it as it is.
TEST_F(LinkNotificationTest, ADevicesNameIsShownAsPlainText) {
    const QString names = QStringLiteral("<a href=\"https://x.invalid\">Pixel</a>, Tab & Co");
    desktop.capabilities.append(QStringLiteral("body-markup"));
    show(QStringLiteral("Connected to 2 devices"), names);
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    EXPECT_EQ(desktop.notified.last().text,
              QStringLiteral("&lt;a href=&quot;https://x.invalid&quot;&gt;Pixel&lt;/a&gt;, Tab &amp; Co"));

    // Another run of the host on a service without markup.
    info.reset();
    desktop.capabilities.removeAll(QStringLiteral("body-markup"));
    info = std::make_unique<HostInfo>(messenger.hostEnd(), *awake, SystemFacts(*client, dir.path()), nullptr,
                                      std::make_shared<LinkNotification>(*client, [] {}));
    show(QStringLiteral("Connected to 2 devices"), names);
    ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() == 2; }));
    EXPECT_EQ(desktop.notified.last().text, names);
}

} // namespace
