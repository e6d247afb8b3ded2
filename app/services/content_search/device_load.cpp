/*
 * Gathers battery, power profile and temperature readings and derives from them a reason to pause
 * work. The system variant asks UPower and a profiles service over D-Bus and reads thermal zones
 * from a directory, while fromMap() takes the same values ready-made. Both fill a DeviceLoad,
 * whose pauseReason() returns the first condition that applies, or empty text.
 */
#include "app/services/content_search/device_load.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <cmath>

namespace parvolan {
namespace {

// This limit holds per call, and the calls block. load() makes up to six in turn, so a bus that
// answers slowly can hold its thread for nearly five seconds.
constexpr int busTimeoutMs = 800;

// One property of a system-bus object, or an invalid value when the service is absent.
QVariant busProperty(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, busTimeoutMs);
    // A timeout arrives as an error message, so it ends here just like an absent service.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its result in a D-Bus variant, hence the two steps to reach the plain
    // value.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Returns nothing for a missing file or text that is not a number, so a real reading of 0 stays
// distinct from no reading.
std::optional<qint64> readNumber(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Empty text stands for a missing file too; thermalState() relies on this to find the end of the
// trip points.
QString readWord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64).trimmed());
}

} // namespace

DeviceLoad DeviceLoad::fromMap(const QVariantMap& map) {
    DeviceLoad load;
    const auto number = [&map](const char* key, int fallback) {
        const QVariant value = map.value(QString::fromLatin1(key));
        bool ok = false;
        const double d = value.toDouble(&ok);
        // Fractions are cut towards zero, so 39.9 becomes 39. Infinities and NaN take the fallback
        // because they cannot be cast to int.
        return value.isNull() || !ok || !std::isfinite(d) ? fallback : static_cast<int>(std::trunc(d));
    };
    const auto flag = [&map](const char* key, bool fallback) {
        const QVariant value = map.value(QString::fromLatin1(key));
        // Only a true boolean is accepted; a 1 or the text "true" gives the fallback.
        return value.isNull() || value.typeId() != QMetaType::Bool ? fallback : value.toBool();
    };
    // The fallbacks never cause a pause: an empty map means unknown battery, no heat, charging and
    // no saver.
    load.battery = number("battery", -1);
    load.thermal = number("thermal", 0);
    load.charging = flag("charging", true);
    load.saver = flag("saver", false);
    return load;
}

QString DeviceLoad::pauseReason() const {
    // Heat and saver are tested before the battery and apply even while charging.
    if (thermal >= 2)
        return QStringLiteral("The device is warm");
    if (saver)
        return QStringLiteral("Battery saver is on");
    // A level of -1 means unknown and does not pause. 39 still counts as low, 40 does not.
    if (!charging && battery >= 0 && battery <= 39)
        return QStringLiteral("Battery is low");
    return {};
}

SystemDeviceLoad::SystemDeviceLoad(QString thermalRoot)
    : m_thermalRoot(std::move(thermalRoot)) {}

// Without a battery the load is left untouched, so a mains-only machine keeps the initial values.
void SystemDeviceLoad::applyBattery(DeviceLoad& load, bool present, double percentage, uint state, bool onBattery) {
    if (!present)
        return;
    load.battery = static_cast<int>(std::trunc(percentage));
    // Discharging (2) or empty (3) on battery power is "not charging"; charging, full and
    // pending states run on mains.
    load.charging = !(onBattery || state == 2 || state == 3);
}

// Returns the most severe level found in any zone: 0 for none, 2 for a hot or passive limit
// reached, 3 for a critical one.
int SystemDeviceLoad::thermalState(const QString& root) {
    int state = 0;
    const QStringList zones = QDir(root).entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& zone : zones) {
        const QString folder = root + QLatin1Char('/') + zone;
        const auto temp = readNumber(folder + QStringLiteral("/temp"));
        if (!temp)
            continue;
        // Trip points are numbered from 0 without gaps, so the first one without a type ends the
        // zone; 16 caps the search.
        for (int trip = 0; trip < 16; ++trip) {
            const QString type = readWord(folder + QStringLiteral("/trip_point_%1_type").arg(trip));
            if (type.isEmpty())
                break;
            const auto limit = readNumber(folder + QStringLiteral("/trip_point_%1_temp").arg(trip));
            // A limit of zero or less counts as unset. Reaching the limit exactly is enough: 95000
            // against a passive limit of 95000 gives level 2.
            if (!limit || *limit <= 0 || *temp < *limit)
                continue;
            // Other types, such as "active", leave the level unchanged. std::max keeps a milder
            // trip or zone from lowering what was already found.
            if (type == QLatin1String("critical"))
                state = std::max(state, 3);
            else if (type == QLatin1String("hot") || type == QLatin1String("passive"))
                state = std::max(state, 2);
        }
    }
    return state;
}

DeviceLoad SystemDeviceLoad::load() {
    DeviceLoad load;
    const QString upower = QStringLiteral("org.freedesktop.UPower");
    const QString display = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
    const QString device = QStringLiteral("org.freedesktop.UPower.Device");
    const QVariant present = busProperty(upower, display, device, QStringLiteral("IsPresent"));
    // If the presence query gets no answer the other three are skipped, which also spares their
    // timeouts.
    if (present.isValid()) {
        const QVariant percentage = busProperty(upower, display, device, QStringLiteral("Percentage"));
        const QVariant state = busProperty(upower, display, device, QStringLiteral("State"));
        const QVariant onBattery =
            busProperty(upower, QStringLiteral("/org/freedesktop/UPower"), upower, QStringLiteral("OnBattery"));
        applyBattery(load, present.toBool(), percentage.toDouble(), state.toUInt(), onBattery.toBool());
    }
    // The profiles daemon took UPower's name in newer releases; either answers.
    for (const auto& [service, path] :
         {std::pair{QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
          std::pair{QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")}}) {
        const QVariant profile = busProperty(service, path, service, QStringLiteral("ActiveProfile"));
        // The first service to answer decides, whatever its profile is; the second is asked only
        // when the first gives nothing.
        if (profile.isValid()) {
            load.saver = profile.toString() == QLatin1String("power-saver");
            break;
        }
    }
    load.thermal = thermalState(m_thermalRoot);
    return load;
}

} // namespace parvolan
