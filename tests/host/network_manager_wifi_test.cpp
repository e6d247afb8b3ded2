/*
 * Runs the Wi-Fi control against a fake NetworkManager on a private message bus. The fixture
 * starts the bus daemon, reads its address and connects the fake and the control to it separately,
 * so that calls really cross the bus. The control's blocking calls run on a worker thread while
 * the test's thread serves the fake. One test walks through finding the device, scanning, joining,
 * reading the address, leaving and switching the radio off, with each step relying on the state
 * the earlier ones left.
 */
#include "host/network_manager_wifi.h"
#include "tests/host/fake_network_manager.h"
#include "tests/support/test_env.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QProcess>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace parvolan;

using test::ConnectionSettings;

namespace {

class NetworkManagerWifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The daemon stays in the foreground so that killing this process ends the bus, and it
        // prints its address on standard output, where QProcess can read it.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 10'000));
        const QString address = QString::fromUtf8(daemon.readLine().trimmed());
        fake.publish(QDBusConnection::connectToBus(address, QStringLiteral("nm")));
        // The joining address is this test's to set.
        fake.manager.wifiAddress = nullptr;
        control = std::make_unique<NetworkManagerWifi>(QDBusConnection::connectToBus(address, QStringLiteral("host")));
    }
    void TearDown() override {
        // The control goes before the connection it was given, and the daemon last, once both
        // connections are closed.
        control.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("nm"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // The fakes answer on this thread: the blocking calls run on another, as in the host.
    template <typename F> auto offThread(F work) {
        // The test's thread must keep handling events while the work runs; waiting directly on the
        // future would leave the fake unable to answer.
        auto future = QtConcurrent::run(work);
        EXPECT_TRUE(test::runUntil([&] { return future.isFinished(); }, 20'000));
        return future.result();
    }

    QProcess daemon;
    test::FakeNetworkManager fake;
    // These are aliases into fake, not copies: setting phone.ssid changes the object that was
    // published on the bus. They must stay declared after fake.
    test::FakeManager& manager = fake.manager;
    test::FakeNetworkDevice& wifi = fake.wifi;
    test::FakeAccessPoint& other = fake.other;
    test::FakeAccessPoint& phone = fake.phone;
    test::FakeIp4& ip4 = fake.ip4;
    std::unique_ptr<NetworkManagerWifi> control;
};

TEST_F(NetworkManagerWifiTest, FindsTheWifiDeviceScansJoinsWithTheSecretInsideTheSettingsAndLeaves) {
    const auto found = offThread([this] { return control->defaultWifi(); });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, QStringLiteral("wlan0"));
    EXPECT_TRUE(found->powered);
    const WifiControl::Interface device = *found;

    other.ssid = "Home";
    wifi.points = {QDBusObjectPath(QStringLiteral("/nm/ap/1"))};
    // The list of points holds just the first one, so the wanted network is not found until the
    // second path is added below.
    EXPECT_FALSE(offThread([&] { return control->scanFor(device, QStringLiteral("DIRECT-ab")); }));
    phone.ssid = "DIRECT-ab";
    wifi.points << QDBusObjectPath(QStringLiteral("/nm/ap/2"));
    EXPECT_TRUE(offThread([&] { return control->scanFor(device, QStringLiteral("DIRECT-ab")); }));
    // One scan was asked for per scanFor call, including the one that found nothing.
    EXPECT_EQ(wifi.scans, 2);

    EXPECT_EQ(offThread([&] { return control->join(device, QStringLiteral("DIRECT-ab"), QStringLiteral("pass word")); }),
              std::nullopt);
    ASSERT_EQ(manager.added.size(), 1);
    const ConnectionSettings& settings = manager.added.first();
    EXPECT_EQ(settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")).toByteArray(), "DIRECT-ab");
    EXPECT_EQ(settings.value(QStringLiteral("802-11-wireless-security")).value(QStringLiteral("psk")), QStringLiteral("pass word"));
    EXPECT_EQ(settings.value(QStringLiteral("connection")).value(QStringLiteral("autoconnect")), false);
    // Kept in memory only: the secret is never written to the system's connection files.
    EXPECT_EQ(manager.addOptions.first().value(QStringLiteral("persist")), QStringLiteral("volatile"));

    // The prefix is an unsigned number, as on the bus; the address comes back without it.
    ip4.addresses = {QVariantMap{{QStringLiteral("address"), QStringLiteral("192.168.49.7")}, {QStringLiteral("prefix"), 24u}}};
    EXPECT_EQ(offThread([&] { return control->ipv4(device); }), QStringLiteral("192.168.49.7"));
    offThread([&] {
        control->disconnect(device);
        // offThread returns the result of the work, so the lambda has to give it one.
        return true;
    });
    EXPECT_EQ(manager.deactivated, QStringList{QStringLiteral("/nm/active/1")});

    manager.radioOn = false;
    // With the radio off the device is still found, only reported as not powered; an empty result
    // would make this dereference invalid.
    EXPECT_FALSE(offThread([this] { return control->defaultWifi(); })->powered);
}

} // namespace

