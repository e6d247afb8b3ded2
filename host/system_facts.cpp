/*
 * Collects facts about the computer from D-Bus properties, and the size of the home volume from
 * Qt. The D-Bus reads go through `property`, which gives an invalid variant on failure, so callers
 * see a failure as an empty string, false, or a number whose `ok` is false, and choose their
 * fallback from that. networkInfo follows object paths from the connection to its device to the
 * access point, and a break in that chain ends in a generic name. Nothing is cached: each question
 * is asked again.
 */
#include "host/system_facts.h"

#include "toolkit/user_home.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStorageInfo>
#include <QSysInfo>

#include <cmath>

namespace parvolan {

namespace {

// The limit holds for one call, and calls run one after another. networkInfo makes up to five, so
// its bound is about 7.5 seconds.
constexpr int kFactsCallTimeoutMs = 1500;

const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");

// NetworkManager's numbers: full connectivity, the wired device type, an activated device.
constexpr uint kConnectivityFull = 4;
constexpr uint kDeviceTypeEthernet = 1;
constexpr uint kDeviceActivated = 100;

// An array of object paths inside a variant usually arrives as a QDBusArgument that still has to
// be unpacked, but may already be a list. Other values, including the invalid variant of a failed
// read, give an empty list.
QList<QDBusObjectPath> factObjectPaths(const QVariant& value) {
    if (value.canConvert<QList<QDBusObjectPath>>())
        return value.value<QList<QDBusObjectPath>>();
    QList<QDBusObjectPath> paths;
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument >> paths;
    }
    return paths;
}

// A value of another type gives an empty path, which `property` refuses, so a failed step ends a
// chain of reads without further bus calls.
QString objectPath(const QVariant& value) {
    return value.value<QDBusObjectPath>().path();
}

} // namespace

SystemFacts::SystemFacts(QDBusConnection bus, QString home)
    : m_bus(std::move(bus))
    , m_home(home.isEmpty() ? toolkit::userHome() : std::move(home)) {}

QVariant SystemFacts::property(const QString& service, const QString& path, const QString& interface,
                               const QString& name) const {
    // NetworkManager uses the path "/" to say "no such object", for example when there is no
    // primary connection, so there is nothing to ask.
    if (!m_bus.isConnected() || path.isEmpty() || path == QLatin1String("/"))
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kFactsCallTimeoutMs);
    // An error or a time-out also comes back as a message, but not of the ReplyMessage type.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get returns its value wrapped in a D-Bus variant; callers need the value inside.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QString SystemFacts::deviceName() const {
    const QString pretty = property(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                                    QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("PrettyHostname"))
                               .toString()
                               .trimmed();
    // An unset name, one of spaces only and a failed read all look empty here and fall back to the
    // host name.
    return pretty.isEmpty() ? QSysInfo::machineHostName() : pretty;
}

std::optional<int> SystemFacts::batteryPercentage() const {
    const QString service = QStringLiteral("org.freedesktop.UPower");
    const QString path = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
    const QString interface = QStringLiteral("org.freedesktop.UPower.Device");
    // A desktop without a battery reports a display device that is not present.
    if (!property(service, path, interface, QStringLiteral("IsPresent")).toBool())
        return std::nullopt;
    bool ok = false;
    // `ok` separates a failed read from a real 0; without it, a battery that could not be read
    // would show as empty.
    const double percentage = property(service, path, interface, QStringLiteral("Percentage")).toDouble(&ok);
    // Must come before the cast, because converting NaN or infinity to int is undefined.
    if (!ok || !std::isfinite(percentage))
        return std::nullopt;
    // The cast drops the fraction, so 79.8 is reported as 79.
    return std::clamp(static_cast<int>(percentage), 0, 100);
}

QVariantMap SystemFacts::storageInfo() const {
    const QStorageInfo volume(m_home);
    const qint64 total = volume.isValid() ? std::max<qint64>(volume.bytesTotal(), 0) : 0;
    // bytesAvailable leaves out blocks reserved for root, so they end up in usedBytes: of 100
    // units with 60 written and 5 reserved, 35 are free and 65 used.
    const qint64 free = volume.isValid() ? std::max<qint64>(volume.bytesAvailable(), 0) : 0;
    QVariantMap facts{
        {QStringLiteral("totalBytes"), total},
        {QStringLiteral("freeBytes"), free},
        {QStringLiteral("usedBytes"), std::max<qint64>(total - free, 0)},
        {QStringLiteral("deviceName"), deviceName()},
    };
    // Without a reading the key is left out, not set to 0.
    if (const std::optional<int> battery = batteryPercentage())
        facts.insert(QStringLiteral("batteryPercentage"), *battery);
    return facts;
}

QVariantMap SystemFacts::networkInfo() const {
    const QString root = QStringLiteral("/org/freedesktop/NetworkManager");
    const QString type = property(kNetworkManager, root, kNetworkManager, QStringLiteral("PrimaryConnectionType")).toString();
    // Anything but Wi-Fi lands here, including the empty string from a NetworkManager that does
    // not answer.
    if (type != QLatin1String("802-11-wireless"))
        return {{QStringLiteral("networkName"), QStringLiteral("Ethernet")}, {QStringLiteral("networkType"), QStringLiteral("ethernet")}};
    // The primary connection's first device, its access point, and that one's name.
    const QString connection = objectPath(property(kNetworkManager, root, kNetworkManager, QStringLiteral("PrimaryConnection")));
    const QList<QDBusObjectPath> devices = factObjectPaths(
        property(kNetworkManager, connection, kNetworkManager + QStringLiteral(".Connection.Active"),
                 QStringLiteral("Devices")));
    QString name;
    if (!devices.isEmpty()) {
        // Only the connection's first device is asked.
        const QString accessPoint = objectPath(property(kNetworkManager, devices.constFirst().path(),
                                                        kNetworkManager + QStringLiteral(".Device.Wireless"),
                                                        QStringLiteral("ActiveAccessPoint")));
        // An SSID is raw bytes, not text. It is read as UTF-8, and an empty result gets the
        // generic name below.
        name = QString::fromUtf8(
            property(kNetworkManager, accessPoint, kNetworkManager + QStringLiteral(".AccessPoint"), QStringLiteral("Ssid"))
                .toByteArray());
    }
    if (name.isEmpty())
        name = QStringLiteral("Wi-Fi");
    return {{QStringLiteral("networkName"), name}, {QStringLiteral("networkType"), QStringLiteral("wifi")}};
}

bool SystemFacts::keepsInternet() const {
    const QString root = QStringLiteral("/org/freedesktop/NetworkManager");
    bool ok = false;
    // `ok` keeps "no answer" apart from a reported 0, which counts as a real answer and leads to
    // true below.
    const uint connectivity = property(kNetworkManager, root, kNetworkManager, QStringLiteral("Connectivity")).toUInt(&ok);
    // No answer is the probe running out of time: the verdict is then false.
    if (!ok)
        return false;
    // Everything short of full connectivity, a captive portal for instance, counts as having no
    // internet to lose.
    if (connectivity != kConnectivityFull)
        return true;
    const QList<QDBusObjectPath> devices =
        factObjectPaths(property(kNetworkManager, root, kNetworkManager, QStringLiteral("Devices")));
    const QString device = kNetworkManager + QStringLiteral(".Device");
    for (const QDBusObjectPath& path : devices) {
        // Both must hold for the same device, so an Ethernet port without an active link does not
        // count. A failed read gives 0, which matches neither number, and the state is asked only
        // of Ethernet devices.
        if (property(kNetworkManager, path.path(), device, QStringLiteral("DeviceType")).toUInt() == kDeviceTypeEthernet &&
            property(kNetworkManager, path.path(), device, QStringLiteral("State")).toUInt() == kDeviceActivated)
            return true;
    }
    return false;
}

} // namespace parvolan
