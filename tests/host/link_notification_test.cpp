#include "host/host_info.h"
#include "host/link_notification.h"
#include "host/velk_awake.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"

#include <QDBusConnection>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// The session's notification service as a desktop runs it: it records what it was asked and
// keeps the notifications it shows.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app;
        uint replaces = 0;
        QString title;
        QString text;
        QStringList actions;
        QVariantMap hints;
        int timeout = -1;
    };
    QList<Shown> notified;
    QList<uint> closed;
    QMap<uint, Shown> open;
    uint lastId = 0;

public slots:
    uint Notify(const QString& app, uint replaces, const QString&, const QString& title, const QString& text,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        const Shown shown{app, replaces, title, text, actions, hints, timeout};
        notified.append(shown);
        const uint id = replaces != 0 && open.contains(replaces) ? replaces : ++lastId;
        open.insert(id, shown);
        return id;
    }
    void CloseNotification(uint id) {
        closed.append(id);
        if (open.remove(id))
            emit NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("persistence")}; }

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};

// A private bus with the fake service; the host's notification and the keep-awake reasons it
// shares its channel with are driven through the library's end of a messenger.
class LinkNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start()) << "dbus-daemon (package dbus-daemon) is needed";
        services = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("desktop")));
        ASSERT_TRUE(services->isConnected());
        ASSERT_TRUE(services->registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(services->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        client = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("host")));

        menu.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            menuCalls.append(call.method);
            result.success();
        });
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
        inhibitor = std::make_unique<SessionInhibitor>(*client);
        awake = std::make_unique<VelkAwake>(*settings, *inhibitor);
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

    test::PrivateBus bus;
    std::unique_ptr<QDBusConnection> services;
    std::unique_ptr<QDBusConnection> client;
    FakeNotifications desktop;
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/link-notification-XXXXXX")};
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SessionInhibitor> inhibitor;
    std::unique_ptr<VelkAwake> awake;
    toolkit::Messenger messenger;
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

} // namespace

#include "link_notification_test.moc"
