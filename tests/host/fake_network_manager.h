/*
 * Puts a small NetworkManager object tree on a D-Bus connection, so that code under test can list
 * devices, ask for a scan, and join or leave a network without a radio. Plain objects hold the
 * values, and adaptors attached to the two devices expose them as bus properties and calls.
 * Incoming calls are recorded in lists and counters that a test reads directly. publish() ties the
 * pieces together; from then on joining and leaving both rewrite the one address object that the
 * wireless device's Ip4Config path names.
 */
#pragma once

// NetworkManager as far as this computer's Wi-Fi uses it, for a private bus: the manager with
// its devices, a wired and a wireless device, the wireless one's access points and its IPv4
// configuration. Joining a network moves the wireless address onto `joinedAddress`; ending the
// connection moves it back to `usualAddress`.

#include "tests/host/fake_access_point.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

// NetworkManager's connection settings. The bus finds the fake's methods by the names of their
// argument types, so this name is the one the methods are declared with.
using NetworkManagerSettings = QMap<QString, QVariantMap>;
// Qt needs this at global scope, outside any namespace, and ahead of the registration in
// registerTypes().
Q_DECLARE_METATYPE(NetworkManagerSettings)

namespace parvolan::test {

using ConnectionSettings = NetworkManagerSettings;

class FakeIp4 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.IP4Config")
    Q_PROPERTY(QList<QVariantMap> AddressData MEMBER addresses)
public:
    QList<QVariantMap> addresses;

    // Replaces the whole list, so there is one address at a time. The prefix is unsigned because
    // the variant's type decides the type sent on the bus. No change signal goes out: a client
    // sees the new address at its next read.
    void setAddress(const QString& address) {
        addresses = {QVariantMap{{QStringLiteral("address"), address}, {QStringLiteral("prefix"), 24u}}};
    }
};

// The adaptors read these fields at each request, so a test may change them while the bus is
// running. publish() overwrites the type, the name and the wireless device's ip4, so other values
// for those must be set after it.
class FakeNetworkDevice : public QObject {
    Q_OBJECT
public:
    uint type = 0;
    uint state = 100;
    QString name;
    QDBusObjectPath ip4{QStringLiteral("/")};
    QDBusObjectPath active{QStringLiteral("/nm/active/1")};
    int scans = 0;
    // Neither publish() nor a scan fills this; a test adds the paths /nm/ap/1 and /nm/ap/2 that
    // GetAllAccessPoints() should return.
    QList<QDBusObjectPath> points;
};

class FakeDeviceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType READ type)
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(QString Interface READ name)
    Q_PROPERTY(QDBusObjectPath Ip4Config READ ip4)
    Q_PROPERTY(QDBusObjectPath ActiveConnection READ active)
public:
    explicit FakeDeviceAdaptor(FakeNetworkDevice* device)
        : QDBusAbstractAdaptor(device)
        , d(device) {}
    uint type() const { return d->type; }
    uint state() const { return d->state; }
    QString name() const { return d->name; }
    QDBusObjectPath ip4() const { return d->ip4; }
    QDBusObjectPath active() const { return d->active; }
    FakeNetworkDevice* d;
};

class FakeWirelessAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device.Wireless")
public:
    explicit FakeWirelessAdaptor(FakeNetworkDevice* device)
        : QDBusAbstractAdaptor(device)
        , d(device) {}
    FakeNetworkDevice* d;
public slots:
    // Only counts the request; the access points stay as the test set them.
    void RequestScan(const QVariantMap&) { ++d->scans; }
    QList<QDBusObjectPath> GetAllAccessPoints() { return d->points; }
};

class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(bool WirelessEnabled MEMBER radioOn)
    Q_PROPERTY(uint Connectivity MEMBER connectivity)
    Q_PROPERTY(QList<QDBusObjectPath> Devices READ devices)
public:
    bool radioOn = true;
    uint connectivity = 4; // full
    QList<ConnectionSettings> added;
    // Grows in step with `added`: the same index in both lists belongs to the same call.
    QList<QVariantMap> addOptions;
    QStringList deactivated;
    // Null until publish() sets it; before that, joining and leaving are recorded but move no
    // address.
    FakeIp4* wifiAddress = nullptr;
    QString joinedAddress = QStringLiteral("192.168.49.7");
    QString usualAddress = QStringLiteral("192.168.1.20");

    QList<QDBusObjectPath> devices() const {
        return {QDBusObjectPath(QStringLiteral("/nm/dev/eth")), QDBusObjectPath(QStringLiteral("/nm/dev/wifi"))};
    }
public slots:
    QList<QDBusObjectPath> GetDevices() { return devices(); }
    // QtDBus sends the trailing non-const references as further output values after the returned
    // path. The device and access point paths are ignored, and each join answers with the same two
    // paths.
    QDBusObjectPath AddAndActivateConnection2(const NetworkManagerSettings& settings, const QDBusObjectPath&,
                                              const QDBusObjectPath&, const QVariantMap& options,
                                              QDBusObjectPath& active, QVariantMap& result) {
        added << settings;
        addOptions << options;
        if (wifiAddress)
            wifiAddress->setAddress(joinedAddress);
        active = QDBusObjectPath(QStringLiteral("/nm/active/1"));
        result = {};
        return QDBusObjectPath(QStringLiteral("/nm/settings/1"));
    }
    // Any path moves the address back, since it is recorded but not compared. The device's own
    // state and active path stay as they were.
    void DeactivateConnection(const QDBusObjectPath& active) {
        deactivated << active.path();
        if (wifiAddress)
            wifiAddress->setAddress(usualAddress);
    }
};

// Every object of the fake, registered under the manager's name on `bus`.
struct FakeNetworkManager {
    FakeManager manager;
    FakeNetworkDevice ethernet;
    FakeNetworkDevice wifi;
    FakeAccessPoint other;
    FakeAccessPoint phone;
    FakeIp4 ip4;

    static void registerTypes() {
        qDBusRegisterMetaType<ConnectionSettings>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
    }

    // Call it once per instance, because each call attaches another set of adaptors to the
    // devices.
    void publish(QDBusConnection bus) {
        registerTypes();
        bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
        const auto all = QDBusConnection::ExportAllContents;
        bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &manager, all);
        ethernet.type = 1;
        ethernet.name = QStringLiteral("eth0");
        wifi.type = 2;
        wifi.name = QStringLiteral("wlan0");
        wifi.ip4 = QDBusObjectPath(QStringLiteral("/nm/ip4/1"));
        // The path given to wifi.ip4 and this pointer must lead to the same object, or a join
        // would change an address the wireless device does not report.
        manager.wifiAddress = &ip4;
        // The adaptors are not stored, as each device is the parent of its own and deletes them.
        new FakeDeviceAdaptor(&ethernet);
        new FakeDeviceAdaptor(&wifi);
        new FakeWirelessAdaptor(&wifi);
        bus.registerObject(QStringLiteral("/nm/dev/eth"), &ethernet, QDBusConnection::ExportAdaptors);
        bus.registerObject(QStringLiteral("/nm/dev/wifi"), &wifi, QDBusConnection::ExportAdaptors);
        bus.registerObject(QStringLiteral("/nm/ap/1"), &other, all);
        bus.registerObject(QStringLiteral("/nm/ap/2"), &phone, all);
        bus.registerObject(QStringLiteral("/nm/ip4/1"), &ip4, all);
    }
};

} // namespace parvolan::test
