/*
 * Drives the computer's Wi-Fi through blocking D-Bus calls to NetworkManager. Requests go out
 * through call(), and single values are read through property(), which turns a failed read into an
 * invalid QVariant that callers see as zero, false or empty. defaultWifi() supplies the device
 * path that the address, scan, join and disconnect steps take. No device state is cached here, so
 * each step asks NetworkManager afresh. Joining only starts a connection; the address has to be
 * read afterwards to learn whether it came up.
 */
#include "host/network_manager_wifi.h"
#include "host/wifi_bands.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace parvolan {

namespace {

const QString kNetworkManagerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
constexpr int kWifiCallTimeoutMs = 5000;
constexpr uint kDeviceTypeWifi = 2;
constexpr uint kDeviceUnavailable = 20;

using ConnectionSettings = QMap<QString, QVariantMap>;

// The list may arrive already converted by QtDBus or still packed in a QDBusArgument, so both
// forms are taken. A value of another type gives an empty list, which callers treat as nothing
// found.
QList<QDBusObjectPath> objectPaths(const QVariant& value) {
    if (value.canConvert<QList<QDBusObjectPath>>())
        return value.value<QList<QDBusObjectPath>>();
    QList<QDBusObjectPath> paths;
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        value.value<QDBusArgument>() >> paths;
    return paths;
}

// QtDBus can marshal these nested containers only once they are registered; without this the
// settings map in join() could not be sent. The static initialiser runs once, however many objects
// are made.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<ConnectionSettings>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        return true;
    }();
    (void)registered;
}

} // namespace

NetworkManagerWifi::NetworkManagerWifi(QDBusConnection bus)
    : m_bus(std::move(bus)) {
    registerTypes();
}

// Blocks the calling thread for up to five seconds. A failure comes back as a message that is not
// a ReplyMessage, so callers check the type before they read arguments.
QDBusMessage NetworkManagerWifi::call(const QString& path, const QString& interface, const QString& method,
                                      const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(kNetworkManagerService, path, interface, method);
    message.setArguments(arguments);
    return m_bus.call(message, QDBus::Block, kWifiCallTimeoutMs);
}

QVariant NetworkManagerWifi::property(const QString& path, const QString& interface, const QString& name) const {
    // NetworkManager writes "/" where there is no object, for instance for the active connection
    // of an idle device, so such a path is answered without a bus call.
    if (path.isEmpty() || path == QLatin1String("/"))
        return {};
    const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps its result in a D-Bus variant, which has to be opened to reach the plain value.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// Picks the first Wi-Fi device listed, even an unusable one, so the caller can tell a radio that
// is off from a missing adapter.
std::optional<WifiControl::Interface> NetworkManagerWifi::defaultWifi() {
    const QDBusMessage reply = call(kRoot, kNetworkManagerService, QStringLiteral("GetDevices"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const bool radioOn = property(kRoot, kNetworkManagerService, QStringLiteral("WirelessEnabled")).toBool();
    for (const QDBusObjectPath& device : objectPaths(reply.arguments().constFirst())) {
        if (property(device.path(), kDevice, QStringLiteral("DeviceType")).toUInt() != kDeviceTypeWifi)
            continue;
        const uint state = property(device.path(), kDevice, QStringLiteral("State")).toUInt();
        // Both the radio switch and the device state must allow use. With the radio on, state 30
        // (disconnected) gives powered true, while 20 and the 0 of a failed read give false.
        return Interface{property(device.path(), kDevice, QStringLiteral("Interface")).toString(), device.path(),
                         radioOn && state > kDeviceUnavailable};
    }
    return std::nullopt;
}

std::optional<QString> NetworkManagerWifi::ipv4(const Interface& wifi) {
    // Two hops: the device names its IP4Config object, and that object holds the addresses.
    // Without one the path is empty or "/", property() answers with an invalid value, and the list
    // below stays empty.
    const QString config = property(wifi.device, kDevice, QStringLiteral("Ip4Config")).value<QDBusObjectPath>().path();
    const QVariant data = property(config, QStringLiteral("org.freedesktop.NetworkManager.IP4Config"), QStringLiteral("AddressData"));
    QList<QVariantMap> addresses;
    if (data.userType() == qMetaTypeId<QDBusArgument>())
        data.value<QDBusArgument>() >> addresses;
    else
        addresses = data.value<QList<QVariantMap>>();
    for (const QVariantMap& address : addresses) {
        const QString text = address.value(QStringLiteral("address")).toString();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

bool NetworkManagerWifi::scanFor(const Interface& wifi, const QString& ssid) {
    // A scan asked too soon after another is refused; the list then is the last scan's.
    call(wifi.device, kWireless, QStringLiteral("RequestScan"), {QVariant::fromValue(QVariantMap())});
    // RequestScan answers before the scan has finished, so this list can still lack a network that
    // has just appeared. PhoneWifi::joinNow() therefore asks again after a pause.
    const QDBusMessage reply = call(wifi.device, kWireless, QStringLiteral("GetAllAccessPoints"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The bus carries an SSID as raw bytes, so names are compared as UTF-8 bytes, case included.
    const QByteArray wanted = ssid.toUtf8();
    for (const QDBusObjectPath& point : objectPaths(reply.arguments().constFirst())) {
        // An access point that vanished since the list was made reads as empty bytes, which do not
        // match a non-empty name.
        if (property(point.path(), QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"), QStringLiteral("Ssid"))
                .toByteArray() == wanted)
            return true;
    }
    return false;
}

// An empty result means that NetworkManager accepted the request, not that the link is up. A later
// failure, such as a wrong passphrase, shows only as an address that never comes.
std::optional<QString> NetworkManagerWifi::join(const Interface& wifi, const QString& ssid, const QString& passphrase) {
    ConnectionSettings settings;
    // Not joined again by itself later: the phone's network is for this link only.
    settings.insert(QStringLiteral("connection"), {{QStringLiteral("id"), ssid},
                                                   {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                                                   {QStringLiteral("autoconnect"), false}});
    // The SSID must go as a QByteArray: a QString would be marshalled as a D-Bus string, not the
    // byte array this setting requires.
    settings.insert(QStringLiteral("802-11-wireless"), {{QStringLiteral("ssid"), ssid.toUtf8()},
                                                        {QStringLiteral("mode"), QStringLiteral("infrastructure")}});
    settings.insert(QStringLiteral("802-11-wireless-security"),
                    {{QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")}, {QStringLiteral("psk"), passphrase}});
    // Kept in NetworkManager's memory only: a saved profile would leave the phone's pass phrase
    // in the system's connection files. It goes away once the connection ends.
    const QVariantMap options{{QStringLiteral("persist"), QStringLiteral("volatile")}};
    // The "/" in third place names no particular access point, which leaves the choice among those
    // with this SSID to NetworkManager.
    const QDBusMessage reply =
        call(kRoot, kNetworkManagerService, QStringLiteral("AddAndActivateConnection2"),
             {QVariant::fromValue(settings), QVariant::fromValue(QDBusObjectPath(wifi.device)),
              QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))), QVariant::fromValue(options)});
    // The error name stands in when the message is empty, so a refusal still carries some text.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("NetworkManager did not answer");
    return std::nullopt;
}

void NetworkManagerWifi::disconnect(const Interface& wifi) {
    // Ending the connection, not the device: the device stays free to return to a usual network.
    const QDBusObjectPath active = property(wifi.device, kDevice, QStringLiteral("ActiveConnection")).value<QDBusObjectPath>();
    // No active connection means there is nothing to end.
    if (active.path().isEmpty() || active.path() == QLatin1String("/"))
        return;
    call(kRoot, kNetworkManagerService, QStringLiteral("DeactivateConnection"),
         {QVariant::fromValue(active)});
}

QList<int> NetworkManagerWifi::frequencies(const Interface& wifi) {
    // NetworkManager tells only which bands a device has; the kernel lists their channels.
    return wirelessFrequencies(wifi.name);
}

// Deletes every saved profile that matches, not just the first. The name must not be empty,
// because a profile without an SSID reads as empty bytes and would match; PhoneWifi::leaveNow()
// checks this.
void NetworkManagerWifi::forget(const QString& ssid) {
    const QString settingsPath = kRoot + QStringLiteral("/Settings");
    const QDBusMessage list = call(settingsPath, kNetworkManagerService + QStringLiteral(".Settings"),
                                   QStringLiteral("ListConnections"));
    if (list.type() != QDBusMessage::ReplyMessage || list.arguments().isEmpty())
        return;
    const QString connection = kNetworkManagerService + QStringLiteral(".Settings.Connection");
    for (const QDBusObjectPath& path : objectPaths(list.arguments().constFirst())) {
        const QDBusMessage reply = call(path.path(), connection, QStringLiteral("GetSettings"));
        // One profile that cannot be read does not stop the search through the rest.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            continue;
        ConnectionSettings settings;
        reply.arguments().constFirst().value<QDBusArgument>() >> settings;
        // Either the profile's id or its SSID may match, since a profile can carry an id that
        // differs from its network's name. A missing section reads as an empty map.
        const bool named = settings.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString() == ssid ||
                           settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")).toByteArray() ==
                               ssid.toUtf8();
        if (named)
            call(path.path(), connection, QStringLiteral("Delete"));
    }
}

} // namespace parvolan
