#include "host/network_manager_wifi.h"
#include "tests/host/fake_access_point.h"
#include "tests/support/test_env.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace parvolan;

using ConnectionSettings = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(ConnectionSettings)

namespace {

// NetworkManager as far as joining a phone's network uses it, on a private bus.
class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(bool WirelessEnabled MEMBER radioOn)
public:
    bool radioOn = true;
    QList<ConnectionSettings> added;
    QStringList deactivated;
public slots:
    QList<QDBusObjectPath> GetDevices() { return {QDBusObjectPath(QStringLiteral("/nm/dev/eth")), QDBusObjectPath(QStringLiteral("/nm/dev/wifi"))}; }
    QDBusObjectPath AddAndActivateConnection(const ConnectionSettings& settings, const QDBusObjectPath&,
                                             const QDBusObjectPath&, QDBusObjectPath& active) {
        added << settings;
        active = QDBusObjectPath(QStringLiteral("/nm/active/1"));
        return QDBusObjectPath(QStringLiteral("/nm/settings/1"));
    }
    void DeactivateConnection(const QDBusObjectPath& active) { deactivated << active.path(); }
};

class FakeNetworkDevice : public QObject {
    Q_OBJECT
public:
    uint type = 0;
    uint state = 100;
    QString name;
    QDBusObjectPath ip4{QStringLiteral("/")};
    QDBusObjectPath active{QStringLiteral("/nm/active/1")};
    int scans = 0;
    QList<QDBusObjectPath> points;
};

class DeviceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType READ type)
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(QString Interface READ name)
    Q_PROPERTY(QDBusObjectPath Ip4Config READ ip4)
    Q_PROPERTY(QDBusObjectPath ActiveConnection READ active)
public:
    explicit DeviceAdaptor(FakeNetworkDevice* device)
        : QDBusAbstractAdaptor(device)
        , d(device) {}
    uint type() const { return d->type; }
    uint state() const { return d->state; }
    QString name() const { return d->name; }
    QDBusObjectPath ip4() const { return d->ip4; }
    QDBusObjectPath active() const { return d->active; }
    FakeNetworkDevice* d;
};

class WirelessAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
public:
    explicit WirelessAdaptor(FakeNetworkDevice* device)
        : QDBusAbstractAdaptor(device)
        , d(device) {}
    FakeNetworkDevice* d;
public slots:
    void RequestScan(const QVariantMap&) { ++d->scans; }
    QList<QDBusObjectPath> GetAllAccessPoints() { return d->points; }
};

class FakeIp4 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.IP4Config")
    Q_PROPERTY(QList<QVariantMap> AddressData MEMBER addresses)
public:
    QList<QVariantMap> addresses;
};

class NetworkManagerWifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        qDBusRegisterMetaType<ConnectionSettings>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 10'000));
        const QString address = QString::fromUtf8(daemon.readLine().trimmed());
        QDBusConnection nm = QDBusConnection::connectToBus(address, QStringLiteral("nm"));
        nm.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
        const auto all = QDBusConnection::ExportAllContents;
        nm.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &manager, all);
        ethernet.type = 1;
        ethernet.name = QStringLiteral("eth0");
        wifi.type = 2;
        wifi.name = QStringLiteral("wlan0");
        wifi.ip4 = QDBusObjectPath(QStringLiteral("/nm/ip4/1"));
        new DeviceAdaptor(&ethernet);
        new DeviceAdaptor(&wifi);
        new WirelessAdaptor(&wifi);
        nm.registerObject(QStringLiteral("/nm/dev/eth"), &ethernet, QDBusConnection::ExportAdaptors);
        nm.registerObject(QStringLiteral("/nm/dev/wifi"), &wifi, QDBusConnection::ExportAdaptors);
        nm.registerObject(QStringLiteral("/nm/ap/1"), &other, all);
        nm.registerObject(QStringLiteral("/nm/ap/2"), &phone, all);
        nm.registerObject(QStringLiteral("/nm/ip4/1"), &ip4, all);
        control = std::make_unique<NetworkManagerWifi>(QDBusConnection::connectToBus(address, QStringLiteral("host")));
    }
    void TearDown() override {
        control.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("nm"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // The fakes answer on this thread: the blocking calls run on another, as in the host.
    template <typename F> auto offThread(F work) {
        auto future = QtConcurrent::run(work);
        EXPECT_TRUE(test::runUntil([&] { return future.isFinished(); }, 20'000));
        return future.result();
    }

    QProcess daemon;
    FakeManager manager;
    FakeNetworkDevice ethernet;
    FakeNetworkDevice wifi;
    test::FakeAccessPoint other;
    test::FakeAccessPoint phone;
    FakeIp4 ip4;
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
    EXPECT_FALSE(offThread([&] { return control->scanFor(device, QStringLiteral("DIRECT-ab")); }));
    phone.ssid = "DIRECT-ab";
    wifi.points << QDBusObjectPath(QStringLiteral("/nm/ap/2"));
    EXPECT_TRUE(offThread([&] { return control->scanFor(device, QStringLiteral("DIRECT-ab")); }));
    EXPECT_EQ(wifi.scans, 2);

    EXPECT_EQ(offThread([&] { return control->join(device, QStringLiteral("DIRECT-ab"), QStringLiteral("pass word")); }),
              std::nullopt);
    ASSERT_EQ(manager.added.size(), 1);
    const ConnectionSettings& settings = manager.added.first();
    EXPECT_EQ(settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")).toByteArray(), "DIRECT-ab");
    EXPECT_EQ(settings.value(QStringLiteral("802-11-wireless-security")).value(QStringLiteral("psk")), QStringLiteral("pass word"));
    EXPECT_EQ(settings.value(QStringLiteral("connection")).value(QStringLiteral("autoconnect")), false);

    ip4.addresses = {QVariantMap{{QStringLiteral("address"), QStringLiteral("192.168.49.7")}, {QStringLiteral("prefix"), 24u}}};
    EXPECT_EQ(offThread([&] { return control->ipv4(device); }), QStringLiteral("192.168.49.7"));
    offThread([&] {
        control->disconnect(device);
        return true;
    });
    EXPECT_EQ(manager.deactivated, QStringList{QStringLiteral("/nm/active/1")});

    manager.radioOn = false;
    EXPECT_FALSE(offThread([this] { return control->defaultWifi(); })->powered);
}

} // namespace

#include "network_manager_wifi_test.moc"
