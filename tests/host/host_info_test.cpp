#include "host/host_info.h"
#include "host/velk_awake.h"
#include "tests/host/fake_access_point.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// One hold the desktop portal gave out: closing it ends the hold.
class FakeInhibitRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    // Set by the portal before the request goes on the bus; while it is empty, Close does nothing.
    std::function<void()> onClose;
public slots:
    void Close() {
        if (onClose)
            onClose();
    }
};

// The desktop portal's inhibit interface: remembers what is held, and what each hold asked for.
class FakeInhibitPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    // Borrowed, not owned. It has to be set before the first Inhibit call, which registers the new
    // request object through it.
    QDBusConnection* bus = nullptr;
    QMap<QString, QString> held; // handle, reason
    // Flags and the call count only grow, while a closed hold leaves the map. That lets a test
    // tell "never asked" (count 0) from "asked and released" (count 1, nothing held).
    QList<uint> flags;
    int inhibits = 0;
public slots:
    QDBusObjectPath Inhibit(const QString&, uint asked, const QVariantMap& options) {
        ++inhibits;
        flags.append(asked);
        // The counter rises before use, so the handles run h1, h2 and so on. A handle is not used
        // twice within one portal, so closing one hold cannot remove another's entry.
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/h%1").arg(++m_next);
        held.insert(path, options.value(QStringLiteral("reason")).toString());
        auto request = std::make_unique<FakeInhibitRequest>();
        // The path is captured by value because Close arrives long after this call has returned.
        request->onClose = [this, path] { held.remove(path); };
        bus->registerObject(path, request.get(), QDBusConnection::ExportAllSlots);
        // The request must outlive this call: destroying the object would take it off the bus, and
        // Close would find nothing. It also stays after Close, since deleting it there would
        // destroy the callback while it runs.
        m_requests.push_back(std::move(request));
        return QDBusObjectPath(path);
    }

private:
    uint m_next = 0;
    std::vector<std::unique_ptr<FakeInhibitRequest>> m_requests;
};

// The property reads straight from the field, so assigning it changes the next answer. No change
// signal is declared, so a reader has to ask again to see the new value.
class FakeHostname : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname MEMBER pretty)
public:
    QString pretty;
};

// Presence and charge are independent fields, so a test can leave a charge behind while saying
// that no battery is there.
class FakeBattery : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.Device")
    Q_PROPERTY(bool IsPresent MEMBER present)
    Q_PROPERTY(double Percentage MEMBER percentage)
public:
    bool present = false;
    double percentage = 0;
};

class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(QString PrimaryConnectionType MEMBER primaryType)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection MEMBER primary)
    Q_PROPERTY(uint Connectivity MEMBER connectivity)
    Q_PROPERTY(QList<QDBusObjectPath> Devices MEMBER devices)
public:
    QString primaryType;
    // D-Bus has no null object path and an empty one is invalid, so "/" stands for "no
    // connection".
    QDBusObjectPath primary{QStringLiteral("/")};
    uint connectivity = 0;
    QList<QDBusObjectPath> devices;
};

class FakeActiveConnection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Connection.Active")
    Q_PROPERTY(QList<QDBusObjectPath> Devices MEMBER devices)
public:
    QList<QDBusObjectPath> devices;
};

// Offers only the Wireless interface: asking the object at this path for a DeviceType or State, as
// FakeDevice has them, gets no value.
class FakeWireless : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
    Q_PROPERTY(QDBusObjectPath ActiveAccessPoint MEMBER accessPoint)
public:
    QDBusObjectPath accessPoint{QStringLiteral("/")};
};

// Carries NetworkManager's own numbers: type 1 is Ethernet, state 100 is activated and 30 is
// disconnected.
class FakeDevice : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType MEMBER type)
    Q_PROPERTY(uint State MEMBER state)
public:
    uint type = 0;
    uint state = 0;
};

// A private bus with the fakes; the host under test gets its own connection to it.
class HostInfoTest : public ::testing::Test {
protected:
    // The order matters: the daemon has to run before its address can be read, the address is
    // needed for both connections, and the fakes are served before the host objects that may ask
    // them. A fatal failure here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon (package dbus-daemon) is needed";
        // The daemon prints its address as one line on standard output; reading before the whole
        // line is there would give an empty or partial address.
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 10'000));
        address = QString::fromUtf8(daemon.readLine().trimmed());
        services = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("fakes")));
        ASSERT_TRUE(services->isConnected());
        // A second connection, so that the host's calls really cross the bus instead of being
        // delivered within the fakes' connection.
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("host")));
        portal.bus = services.get();
        // The portal is called through methods and needs its slots exported; the other fakes are
        // only read, which the default option of serve covers.
        serve(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
              QDBusConnection::ExportAllSlots);
        serve(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"), &hostname);
        serve(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"), &battery);
        const QString nm = QStringLiteral("org.freedesktop.NetworkManager");
        serve(nm, QStringLiteral("/org/freedesktop/NetworkManager"), &networkManager);
        serve(nm, QStringLiteral("/nm/active/1"), &active);
        serve(nm, QStringLiteral("/nm/wifi/1"), &wireless);
        serve(nm, QStringLiteral("/nm/ap/1"), &accessPoint);
        serve(nm, QStringLiteral("/nm/eth/1"), &ethernet);

        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
        inhibitor = std::make_unique<SessionInhibitor>(*client);
        awake = std::make_unique<VelkAwake>(*settings, *inhibitor);
        awake->setOnChange([this] { ++changes; });
        // Comes last because it takes the awake object, which in turn was built on the settings
        // and the inhibitor.
        info = std::make_unique<HostInfo>(messenger.hostEnd(), *awake, SystemFacts(*client, dir.path()));
    }
    // Qt keeps named connections in a process-wide table. Without the disconnects, the next test's
    // connectToBus would get the old connection of that name back, tied to a daemon that has been
    // killed.
    void TearDown() override {
        info.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fakes"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // Several objects can share one service name, as the NetworkManager ones do: a repeated name
    // just adds another path. The assertion returns from this helper only, not from SetUp.
    void serve(const QString& name, const QString& path, QObject* object,
               QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllProperties) {
        services->registerService(name);
        ASSERT_TRUE(services->registerObject(path, object, options)) << path.toStdString();
    }
    // Runs the event loop until the answer is in, and throws what the channel throws, such as
    // MissingPluginException for an unknown method.
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return test::await(channel.call(method, arguments));
    }
    // Lets the inhibitor's calls and their answers cross the bus.
    void settle() {
        // The condition is never true, so the full 200 ms pass. That is what gives weight to a
        // later check that no call reached the portal.
        test::runUntil([] { return false; }, 200);
    }

    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> services;
    std::unique_ptr<QDBusConnection> client;
    FakeInhibitPortal portal;
    FakeHostname hostname;
    FakeBattery battery;
    FakeNetworkManager networkManager;
    FakeActiveConnection active;
    FakeWireless wireless;
    test::FakeAccessPoint accessPoint;
    FakeDevice ethernet;
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/host-info-XXXXXX")};
    // Members are destroyed in reverse order, so the awake object goes before the inhibitor and
    // settings it was built on. Keep new members in line with that.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SessionInhibitor> inhibitor;
    std::unique_ptr<VelkAwake> awake;
    int changes = 0;
    toolkit::Messenger messenger;
    std::unique_ptr<HostInfo> info;
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan_background_service")};
};

// Six changes are expected: nearbyLock, the first peerLinkShow, startBackgroundService,
// peerLinkHide, stopBackgroundService and nearbyUnlock. The second peerLinkShow adds nothing to
// the set and is not counted.
TEST_F(HostInfoTest, SharingOrALinkedDeviceHoldsTheInhibitorAndTheLastReasonReleasesIt) {
    // The nearby service alone keeps the host responsive, not the computer awake.
    EXPECT_EQ(call(QStringLiteral("nearbyLock")), true);
    settle();
    EXPECT_TRUE(awake->responsive());
    EXPECT_FALSE(awake->awake());
    EXPECT_EQ(portal.inhibits, 0);

    EXPECT_EQ(call(QStringLiteral("peerLinkShow")), true);
    EXPECT_EQ(call(QStringLiteral("peerLinkShow")), true); // already on: still true, nothing more
    EXPECT_EQ(call(QStringLiteral("startBackgroundService"), QVariantMap{{QStringLiteral("serverUrl"), QStringLiteral("x")}}),
              true);
    settle();
    // Fatal on purpose: reading the first entry of an empty map below would be undefined.
    ASSERT_EQ(portal.held.size(), 1);
    EXPECT_EQ(portal.inhibits, 1);
    // The first reason's text stays while the hold lasts. It holds off suspending only: the
    // screen still blanks when idle.
    EXPECT_EQ(portal.held.first(), QStringLiteral("Parvolan is linked to a device"));
    EXPECT_EQ(portal.flags, QList<uint>{SessionInhibitor::kSuspendFlag});

    EXPECT_EQ(call(QStringLiteral("peerLinkHide")), true);
    settle();
    // Sharing is still a reason, so the hold outlasts the one that started it.
    EXPECT_EQ(portal.held.size(), 1);
    EXPECT_EQ(call(QStringLiteral("stopBackgroundService")), true);
    settle();
    EXPECT_TRUE(portal.held.isEmpty());
    EXPECT_TRUE(awake->responsive()); // "nearby" is still there
    EXPECT_EQ(call(QStringLiteral("nearbyUnlock")), true);
    EXPECT_FALSE(awake->responsive());
    // Each change of the set was applied and reported; repeats were not.
    EXPECT_EQ(changes, 6);
}

// The setting gates only the hold, not the set of reasons: a reason added while it is off still
// makes the host responsive, and switching it on takes the hold without a new call.
TEST_F(HostInfoTest, TheSettingDecidesWhetherAReasonKeepsTheComputerAwake) {
    EXPECT_TRUE(awake->keepAwake()); // absent means on
    awake->setKeepAwake(false);
    call(QStringLiteral("startBackgroundService"));
    settle();
    EXPECT_EQ(portal.inhibits, 0);
    EXPECT_TRUE(awake->responsive());

    awake->setKeepAwake(true);
    settle();
    ASSERT_EQ(portal.held.size(), 1);
    EXPECT_EQ(portal.held.first(), QStringLiteral("Parvolan is sharing files"));
    awake->setKeepAwake(false);
    settle();
    EXPECT_TRUE(portal.held.isEmpty());
    // The setting survives in the host's settings file.
    EXPECT_FALSE(VelkAwake(*settings, *inhibitor).keepAwake());
}

// The portal does get the Inhibit, so the count is 1. The release therefore has to end in a Close
// on the handle that arrives later, or the hold would stay in the map.
TEST_F(HostInfoTest, AReleaseWhileTheInhibitIsOnItsWayIsNotLost) {
    call(QStringLiteral("peerLinkShow"));
    call(QStringLiteral("peerLinkHide")); // before the cookie came back
    settle();
    EXPECT_EQ(portal.inhibits, 1);
    EXPECT_TRUE(portal.held.isEmpty());
}

TEST_F(HostInfoTest, StorageInfoNamesTheComputerAndReadsTheBattery) {
    hostname.pretty = QStringLiteral("Ann's desk");
    battery.present = true;
    battery.percentage = 57.9;
    QVariantMap storage = call(QStringLiteral("getStorageInfo")).toMap();
    EXPECT_EQ(storage.value(QStringLiteral("deviceName")), QStringLiteral("Ann's desk"));
    // The fraction is cut, not rounded: 57.9 gives 57.
    EXPECT_EQ(storage.value(QStringLiteral("batteryPercentage")), 57);
    const qint64 total = storage.value(QStringLiteral("totalBytes")).toLongLong();
    const qint64 free = storage.value(QStringLiteral("freeBytes")).toLongLong();
    EXPECT_GT(total, 0);
    EXPECT_GE(total, free);
    EXPECT_EQ(storage.value(QStringLiteral("usedBytes")).toLongLong(), total - free);

    // No pretty name: the host name. No battery: none is reported.
    hostname.pretty.clear();
    // The charge stays at 57.9, so the missing key below depends on presence alone.
    battery.present = false;
    storage = call(QStringLiteral("getStorageInfo")).toMap();
    EXPECT_EQ(storage.value(QStringLiteral("deviceName")), QSysInfo::machineHostName());
    EXPECT_FALSE(storage.contains(QStringLiteral("batteryPercentage")));
}

// Each row sets the whole network state, so nothing carries over from the row before. Connectivity
// 4 is NetworkManager's "full", 1 is "none" and 2 is "portal".
TEST_F(HostInfoTest, NetworkInfoAndTheInternetVerdictFollowNetworkManager) {
    const struct {
        const char* type;
        bool accessPoint;
        uint connectivity;
        bool wiredUp;
        const char* name;
        const char* kind;
        bool keepsInternet;
    } cases[] = {
        {"802-11-wireless", true, 4, false, "Cafe", "wifi", false},  // only Wi-Fi reaches the internet
        {"802-11-wireless", false, 4, true, "Wi-Fi", "wifi", true},  // a working wired link stays
        {"802-3-ethernet", false, 1, false, "Ethernet", "ethernet", true}, // no internet to lose
        {"", false, 2, true, "Ethernet", "ethernet", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        networkManager.primaryType = QString::fromLatin1(c.type);
        networkManager.primary = QDBusObjectPath(QStringLiteral("/nm/active/1"));
        networkManager.connectivity = c.connectivity;
        // The active connection lists the Wi-Fi device in every row, also where Ethernet is
        // expected, so the network type has to follow the primary type rather than the device
        // list.
        networkManager.devices = {QDBusObjectPath(QStringLiteral("/nm/wifi/1")), QDBusObjectPath(QStringLiteral("/nm/eth/1"))};
        active.devices = {QDBusObjectPath(QStringLiteral("/nm/wifi/1"))};
        wireless.accessPoint = QDBusObjectPath(c.accessPoint ? QStringLiteral("/nm/ap/1") : QStringLiteral("/"));
        // Set in every row: in the second one the name "Wi-Fi" then comes from having no active
        // access point, not from an empty SSID.
        accessPoint.ssid = "Cafe";
        ethernet.type = 1;
        ethernet.state = c.wiredUp ? 100 : 30;
        const QVariantMap network = call(QStringLiteral("getNetworkInfo")).toMap();
        EXPECT_EQ(network.value(QStringLiteral("networkName")), QString::fromLatin1(c.name));
        EXPECT_EQ(network.value(QStringLiteral("networkType")), QString::fromLatin1(c.kind));
        EXPECT_EQ(call(QStringLiteral("directKeepsInternet")), c.keepsInternet);
    }
}

TEST_F(HostInfoTest, WithoutNetworkManagerTheComputerCountsAsWiredAndTheProbeSaysNo) {
    // The objects stay registered, but nobody owns the name any more, so calls to it fail as on a
    // computer without the service.
    services->unregisterService(QStringLiteral("org.freedesktop.NetworkManager"));
    const QVariantMap network = call(QStringLiteral("getNetworkInfo")).toMap();
    EXPECT_EQ(network.value(QStringLiteral("networkType")), QStringLiteral("ethernet"));
    EXPECT_EQ(call(QStringLiteral("directKeepsInternet")), false);
}

TEST_F(HostInfoTest, PermissionsAndThePhoneBuildsMethodsHaveFixedAnswers) {
    EXPECT_EQ(call(QStringLiteral("localNetwork"), QVariantMap{{QStringLiteral("host"), QStringLiteral("192.168.1.20")}}),
              QStringLiteral("allowed"));
    // A host that is not text counts like a missing one.
    EXPECT_EQ(call(QStringLiteral("localNetwork"), QVariantMap{{QStringLiteral("host"), 5}}), QStringLiteral("unknown"));
    EXPECT_EQ(call(QStringLiteral("localNetwork")), QStringLiteral("unknown"));
    EXPECT_EQ(call(QStringLiteral("directMayJoin"), QVariantMap{{QStringLiteral("ask"), QStringLiteral("yes")}}), true);
    for (const char* method : {"localNetworkSettings", "getInitialLink", "updateServerUrl", "updateQuickSettingsTile"}) {
        SCOPED_TRACE(method);
        const QVariant answer = call(QString::fromLatin1(method));
        // An invalid value is a null answer from a method that exists; an unknown method throws
        // instead, as the last check shows.
        EXPECT_FALSE(answer.isValid());
    }
    EXPECT_THROW(call(QStringLiteral("somethingElse")), toolkit::MissingPluginException);
}

} // namespace

#include "host_info_test.moc"
