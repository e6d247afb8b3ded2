// Browser sharing's desktop notification, from the library's call that sharing runs to the
// interface's answer to a click on it: a desktop notification service of the test's own on a
// private bus, the host's and the library's ends of one messenger, and the sharing screen over
// a real web file server on loopback.

#include "app/core/host/platform_channels.h"
#include "app/core/notify/notification_taps.h"
#include "app/core/store/settings_store.h"
#include "app/main/notification_taps_wiring.h"
#include "app/platform/notification_taps_channel.h"
#include "app/presentation/browser_sharing/velk_browser_sharing.h"
#include "app/services/file_server/file_server_service.h"
#include "host/host_info.h"
#include "host/sharing_notification.h"
#include "host/velk_awake.h"
#include "tests/host/fake_notifications.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

class SharingNotificationTest : public test::PrivateDesktopTest {
protected:
    void SetUp() override {
        PrivateDesktopTest::SetUp();
        if (HasFatalFailure())
            return;
        // The host's end, as its registry makes it.
        auto notification = std::make_shared<SharingNotification>(*client, messenger.hostEnd());
        info = std::make_unique<HostInfo>(messenger.hostEnd(), *awake, SystemFacts(*client, dir.path()), nullptr,
                                          nullptr, notification);

        // The library's end, as its composition root makes it.
        PlatformChannels::install(&messenger.libraryEnd());
        tapsChannel = std::make_unique<NotificationTapsChannel>(taps);
        taps.addHandler([this](const NotificationTap& tap) {
            seen.append(tap);
            return false;
        });
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        FileServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.interfaces = [] { return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}}; };
        options.hostName = [] { return QStringLiteral("studio"); };
        options.store = store.get();
        server = std::make_unique<FileServerService>(options, FileServerHooks{}, nullptr);
        answerTapsWithoutScreen(taps, *server);
        sharing = std::make_unique<VelkBrowserSharing>(server.get(), [] { return QDateTime::currentDateTime(); });
        sharing->answerTaps(&taps);
    }
    void TearDown() override {
        sharing.reset();
        if (server)
            test::await(server->stopServer());
        tapsChannel.reset();
        PlatformChannels::install(nullptr);
        info.reset();
    }

    // What the library tells the host while sharing runs and when it ends.
    void sharingRuns(const QString& url) {
        test::await(background.call(QStringLiteral("startBackgroundService"), QVariantMap{{QStringLiteral("serverUrl"), url}}));
    }
    void sharingEnds() { test::await(background.call(QStringLiteral("stopBackgroundService"), QVariantMap())); }

    std::unique_ptr<HostInfo> info;
    toolkit::MethodChannel background{messenger.libraryEnd(), QStringLiteral("parvolan_background_service")};

    NotificationTaps taps;
    std::unique_ptr<NotificationTapsChannel> tapsChannel;
    QList<NotificationTap> seen;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<FileServerService> server;
    std::unique_ptr<VelkBrowserSharing> sharing;
};

TEST_F(SharingNotificationTest, ItsCopyButtonPutsTheSharingAddressOnTheClipboard) {
    sharing->start();
    ASSERT_TRUE(test::runUntil([this] { return !sharing->busy(); }, 10'000));
    const QString address = QStringLiteral("http://192.168.1.5:%1").arg(server->port());
    ASSERT_EQ(sharing->address(), address);

    sharingRuns(address);
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    const test::FakeNotifications::Shown shown = desktop.notified.first();
    EXPECT_EQ(shown.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("copy_ip"),
                                          QStringLiteral("Copy address")}));
    EXPECT_TRUE(shown.text.contains(address)) << shown.text.toStdString();
    EXPECT_EQ(shown.hints.value(QStringLiteral("resident")), true) << "copying does not take it away";
    EXPECT_TRUE(awake->awake());
    const uint id = desktop.lastId;

    // Another program's notification, and an action this one never offered, reach nobody. The
    // bus keeps the order of one sender's signals, so they have arrived before the real tap.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    emit desktop.ActionInvoked(id + 7, QStringLiteral("copy_ip"));
    emit desktop.ActionInvoked(id, QStringLiteral("disconnect"));
    emit desktop.ActionInvoked(id, QStringLiteral("copy_ip"));
    ASSERT_TRUE(test::runUntil([&] { return QGuiApplication::clipboard()->text() == address; }));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().actionId, QStringLiteral("copy_ip"));
    EXPECT_TRUE(seen.first().payload.isEmpty());

    // A click on the notification itself is a tap without an action.
    emit desktop.ActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen.last().actionId.isEmpty());

    // With the sharing screen closed the button still copies.
    sharing.reset();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    emit desktop.ActionInvoked(id, QStringLiteral("copy_ip"));
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
}

TEST_F(SharingNotificationTest, FollowsSharingAndForgetsTheNotificationItClosed) {
    // No address yet, or none a browser opens: nothing to copy is offered.
    sharingRuns(QStringLiteral("file:///etc/passwd"));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    EXPECT_FALSE(desktop.notified.last().actions.contains(QStringLiteral("copy_ip")));
    EXPECT_FALSE(desktop.notified.last().text.contains(QStringLiteral("passwd")));

    // The address arrives: the same notification now says it; the same call again changes nothing.
    sharingRuns(QStringLiteral("http://192.168.1.5:9999"));
    ASSERT_TRUE(test::runUntil([&] { return desktop.notified.size() == 2; }));
    EXPECT_EQ(desktop.notified.last().replaces, desktop.lastId);
    EXPECT_TRUE(desktop.notified.last().actions.contains(QStringLiteral("copy_ip")));
    sharingRuns(QStringLiteral("http://192.168.1.5:9999"));

    const uint first = desktop.lastId;
    sharingEnds();
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.isEmpty(); }));
    EXPECT_EQ(desktop.notified.size(), 2);
    EXPECT_EQ(desktop.closed, QList<uint>{first});
    EXPECT_FALSE(awake->awake());

    // A click on the closed one, still on screen somewhere, is not ours any more.
    sharingRuns(QStringLiteral("http://192.168.1.5:9999"));
    ASSERT_TRUE(test::runUntil([&] { return desktop.open.size() == 1; }));
    ASSERT_NE(desktop.lastId, first);
    emit desktop.ActionInvoked(first, QStringLiteral("copy_ip"));
    emit desktop.ActionInvoked(desktop.lastId, QStringLiteral("default"));
    ASSERT_TRUE(test::runUntil([&] { return !seen.isEmpty(); }));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.first().actionId.isEmpty());
}

} // namespace
