#include "app/services/peer/features/direct/direct_link.h"
#include "host/host_info.h"
#include "host/network_manager_wifi.h"
#include "host/phone_wifi.h"
#include "host/velk_awake.h"
#include "toolkit/messenger.h"
#include "tests/host/fake_network_manager.h"
#include "tests/support/fake_direct_peer.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_env.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The direct link as the program runs it: its Wi-Fi operations go over the background-service
// channel to the host, whose Wi-Fi is NetworkManager on a private bus. The fake NetworkManager
// answers on a thread of its own, since the host calls it blocking from the event loop's thread.
class DirectLinkWifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start());
        test::FakeNetworkManager::registerTypes();
        nm.ip4.setAddress(QStringLiteral("192.168.1.20"));
        nm.phone.ssid = "DIRECT-ab";
        nm.other.ssid = "Home";
        nm.wifi.points = {QDBusObjectPath(QStringLiteral("/nm/ap/1")), QDBusObjectPath(QStringLiteral("/nm/ap/2"))};
        phone->left = 300 * kMiB;
    }

    void TearDown() override {
        link.reset();
        info.reset();
        wifi.reset();
        // The fake goes back to this thread before it is destroyed here.
        if (nmThread.isRunning()) {
            QThread* const home = QThread::currentThread();
            QMetaObject::invokeMethod(
                &nm.manager, [&] { for (QObject* object : fakeObjects()) object->moveToThread(home); },
                Qt::BlockingQueuedConnection);
        }
        nmThread.quit();
        nmThread.wait();
    }

    // Starts the host and the link; with `networkManager`, the fake answers on the bus.
    void startHost(bool networkManager) {
        if (networkManager) {
            nm.publish(bus.connect(QStringLiteral("nm")));
            for (QObject* object : fakeObjects())
                object->moveToThread(&nmThread);
            nmThread.start();
        }
        wifi = std::make_shared<PhoneWifi>(std::make_shared<NetworkManagerWifi>(bus.connect(QStringLiteral("host"))),
                                           [](std::chrono::milliseconds) {}, [](const QString&) {});
        info = std::make_unique<HostInfo>(messenger.hostEnd(), awake,
                                          SystemFacts(bus.connect(QStringLiteral("facts")), dir.path()), wifi);
        DirectLinkOptions options;
        options.nowMs = [this] { return nowMs; };
        options.trace = [this](const QString& line) { traces.append(line); };
        link = std::make_unique<DirectLink>(
            [this] { return QList<std::shared_ptr<DirectPeer>>{phone}; },
            std::make_shared<NativeDirectRadio>(
                toolkit::MethodChannel(messenger.libraryEnd(), NativeDirectRadio::kChannel)),
            options);
    }

    QList<QObject*> fakeObjects() { return {&nm.manager, &nm.ethernet, &nm.wifi, &nm.other, &nm.phone, &nm.ip4}; }

    void tick(std::chrono::milliseconds advance = DirectLink::kCheckPeriod) {
        nowMs += advance.count();
        link->check();
        test::await(link->settled());
    }

    // Read on the fake's own thread, where NetworkManager's answers change it.
    template <typename F> auto onFake(F read) {
        decltype(read()) value{};
        QMetaObject::invokeMethod(&nm.manager, [&] { value = read(); }, Qt::BlockingQueuedConnection);
        return value;
    }

    test::PrivateBus bus;
    QThread nmThread;
    test::FakeNetworkManager nm;
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/direct-XXXXXX")};
    QSettings settings{dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat};
    SessionInhibitor inhibitor{QDBusConnection(QStringLiteral("none"))};
    VelkAwake awake{settings, inhibitor};
    toolkit::Messenger messenger;
    std::shared_ptr<PhoneWifi> wifi;
    std::unique_ptr<HostInfo> info;
    std::shared_ptr<test::FakeDirectPeer> phone = std::make_shared<test::FakeDirectPeer>();
    qint64 nowMs = 5'000'000;
    QStringList traces;
    std::unique_ptr<DirectLink> link;
};

TEST_F(DirectLinkWifiTest, ALargeTransferRidesThePhonesNetworkUntilItIsQuietThenWaitsAMinute) {
    startHost(true);
    tick();
    ASSERT_EQ(link->current(), phone) << traces.join(QLatin1Char('\n')).toStdString();
    // NetworkManager joined the phone's network with the secret inside a connection it keeps in
    // memory only, and the phone heard this computer's address there.
    ASSERT_EQ(onFake([&] { return nm.manager.added.size(); }), 1);
    const test::ConnectionSettings joined = onFake([&] { return nm.manager.added.first(); });
    EXPECT_EQ(joined.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")).toByteArray(), "DIRECT-ab");
    EXPECT_EQ(joined.value(QStringLiteral("802-11-wireless-security")).value(QStringLiteral("psk")),
              QStringLiteral("eight ch"));
    EXPECT_EQ(onFake([&] { return nm.manager.addOptions.first().value(QStringLiteral("persist")).toString(); }),
              QStringLiteral("volatile"));
    EXPECT_EQ(phone->asked, (QStringList{QStringLiteral("open"), QStringLiteral("here")}));
    EXPECT_EQ(phone->askedWith.last().value(QStringLiteral("host")), QStringLiteral("192.168.49.7"));
    EXPECT_EQ(phone->directHost, QStringLiteral("192.168.49.1"));

    // Held while bytes move; quiet for 15 seconds of checks, it goes back.
    tick();
    phone->left = 0;
    for (int i = 0; i < 7; ++i)
        tick();
    EXPECT_EQ(link->current(), phone);
    EXPECT_TRUE(onFake([&] { return nm.manager.deactivated.isEmpty(); }));
    tick();
    EXPECT_EQ(link->current(), nullptr);
    EXPECT_EQ(onFake([&] { return nm.manager.deactivated; }), QStringList{QStringLiteral("/nm/active/1")});
    EXPECT_EQ(phone->asked.last(), QStringLiteral("close"));
    EXPECT_FALSE(phone->directHost);
    EXPECT_EQ(traces.last(), QStringLiteral("back on the usual Wi-Fi"));

    // The same phone rides again only after a minute.
    phone->left = 900 * kMiB;
    tick(58s);
    EXPECT_EQ(link->current(), nullptr);
    tick(3s);
    EXPECT_EQ(link->current(), phone);
    EXPECT_EQ(onFake([&] { return nm.manager.added.size(); }), 2);
}

TEST_F(DirectLinkWifiTest, WithoutNetworkManagerNothingMovesAndOnlyTheTraceTellsWhy) {
    startHost(false);
    tick();
    EXPECT_EQ(link->current(), nullptr);
    EXPECT_TRUE(phone->asked.isEmpty());
    EXPECT_EQ(traces, QStringList{QStringLiteral("stays on the usual Wi-Fi: this computer's internet comes over it")});
    EXPECT_EQ(link->notBeforeMs(*phone), nowMs + 30'000);
}

} // namespace
