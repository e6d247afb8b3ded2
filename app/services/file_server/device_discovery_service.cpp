/*
 * Announces this computer over mDNS and keeps a table of the neighbours that announce the same
 * service. Each browse report goes to found, which stores the device under "ip:port" with the time
 * of the report; the sweep timer removes the ones not reported for too long. The order list, the
 * device table and the last-seen table hold the same keys and must change together. Announcing and
 * browsing are independent, each with its own flag, and the destructor ends both before it
 * releases the facility.
 */
#include "app/services/file_server/device_discovery_service.h"

#include "app/core/log/logging_service.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringDecoder>

namespace parvolan {

namespace {

const QString kDiscoveryTag = QStringLiteral("DeviceDiscoveryService");
constexpr int kDisplayNameLimit = 64;

// A TXT value as text, or nothing when it is missing or not UTF-8.
std::optional<QString> txtText(const std::optional<QByteArray>& value) {
    if (!value)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the value count as an error, instead of
    // being kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to a QString, so the error check has to come after
    // it.
    const QString text = decoder.decode(*value);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString peerDisplayName(const QString& name) {
    static const QRegularExpression unsafe(QStringLiteral("[\\x00-\\x1f\\x7f<>]"));
    // Trimmed after the removal, so spaces that stood beside a removed character go too: "<Bob >"
    // becomes "Bob".
    QString shown = QString(name).remove(unsafe).trimmed();
    if (shown.isEmpty())
        return QStringLiteral("Unknown Device");
    // Counted in code points, not UTF-16 units, so the cut cannot split a surrogate pair. A name
    // of 70 emoji keeps 64 of them, which is 128 units.
    const QList<uint> points = shown.toUcs4();
    // The cut can leave a space at the end, hence the second trim.
    if (points.size() > kDisplayNameLimit)
        shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kDisplayNameLimit).trimmed();
    return shown;
}

QJsonObject DiscoveredDevice::toJson() const {
    QJsonObject meta;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        meta.insert(it.key(), it.value());
    return {{QStringLiteral("deviceName"), deviceName},
            {QStringLiteral("ipAddress"), ipAddress},
            {QStringLiteral("port"), port},
            {QStringLiteral("url"), url},
            {QStringLiteral("discoveredAt"), discoveredAt.toMSecsSinceEpoch()},
            {QStringLiteral("metadata"), meta},
            {QStringLiteral("isCurrentDevice"), isCurrentDevice}};
}

QString DiscoveredDevice::toString() const {
    return QStringLiteral("DiscoveredDevice(deviceName: %1, ipAddress: %2, port: %3, isCurrentDevice: %4)")
        .arg(deviceName, ipAddress)
        .arg(port)
        .arg(isCurrentDevice ? QStringLiteral("true") : QStringLiteral("false"));
}

// Uses the same two fields as operator==, so equal devices hash alike; a field added to one must
// be added to the other.
size_t qHash(const DiscoveredDevice& device, size_t seed) noexcept {
    return qHash(device.ipAddress, seed) ^ std::hash<int>{}(device.port);
}

DeviceDiscoveryService::DeviceDiscoveryService(std::unique_ptr<MdnsFacility> facility, DeviceDiscoveryOptions options,
                                               QObject* parent)
    : QObject(parent)
    , m_facility(std::move(facility))
    , m_options(std::move(options)) {
    // Only set up here; the timer runs while discovery does.
    m_sweepTimer.setInterval(m_options.sweepPeriod);
    connect(&m_sweepTimer, &QTimer::timeout, this, &DeviceDiscoveryService::sweep);
}

DeviceDiscoveryService::~DeviceDiscoveryService() {
    // The facility goes first, so no report reaches a table that is being torn down.
    stopDeviceDiscovery();
    unregisterService();
    m_facility.reset();
}

QDateTime DeviceDiscoveryService::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

bool DeviceDiscoveryService::registerService(const QString& name, const MdnsTxt& txt, quint16 port) {
    // A second registration is refused, not swapped in: to change the name, text or port,
    // unregister first.
    if (m_registered) {
        LoggingService::warning(QStringLiteral("Service already registered"), kDiscoveryTag);
        return false;
    }
    LoggingService::info(QStringLiteral("Registering mDNS service: %1 on port %2").arg(name).arg(port), kDiscoveryTag);
    if (!m_facility->publish(name, kServiceType, port, txt)) {
        LoggingService::error(QStringLiteral("Failed to register mDNS service"), kDiscoveryTag);
        return false;
    }
    // Kept so that found can tell this computer's own announcement from a neighbour's. It is set
    // only after publishing worked, so a failed attempt can be repeated.
    m_ownName = name;
    m_registered = true;
    LoggingService::info(QStringLiteral("mDNS service registered successfully"), kDiscoveryTag);
    return true;
}

bool DeviceDiscoveryService::startDiscovery() {
    if (m_discovering) {
        LoggingService::warning(QStringLiteral("Discovery already active"), kDiscoveryTag);
        return false;
    }
    LoggingService::info(QStringLiteral("Starting device discovery"), kDiscoveryTag);
    // Neighbours age out of the table by their own clock (they are resolved again while present).
    const bool browsing = m_facility->browse(
        kServiceType, [this](const MdnsService& service) { found(service); }, {});
    // On failure neither the flag nor the timer is set, so a later call can try again.
    if (!browsing) {
        LoggingService::error(QStringLiteral("Failed to start discovery"), kDiscoveryTag);
        return false;
    }
    m_discovering = true;
    m_sweepTimer.start();
    LoggingService::info(QStringLiteral("Device discovery started"), kDiscoveryTag);
    return true;
}

void DeviceDiscoveryService::unregisterService() {
    if (!m_registered)
        return;
    LoggingService::info(QStringLiteral("Unregistering mDNS service"), kDiscoveryTag);
    m_facility->unpublish();
    m_registered = false;
    m_ownName.clear();
    LoggingService::info(QStringLiteral("mDNS service unregistered"), kDiscoveryTag);
}

// The table is left as it is: devices already found stay listed, and since the sweep stops too,
// they do not age out until discovery runs again.
void DeviceDiscoveryService::stopDeviceDiscovery() {
    if (!m_discovering)
        return;
    LoggingService::info(QStringLiteral("Stopping device discovery"), kDiscoveryTag);
    m_facility->stopBrowse();
    m_discovering = false;
    m_sweepTimer.stop();
    LoggingService::info(QStringLiteral("Device discovery stopped"), kDiscoveryTag);
}

QList<DiscoveredDevice> DeviceDiscoveryService::discoveredDevices() const {
    QList<DiscoveredDevice> out;
    out.reserve(m_order.size());
    // The hash has no order of its own; the key list gives the order of first finding.
    for (const QString& key : m_order)
        out.append(m_devices.value(key));
    return out;
}

void DeviceDiscoveryService::found(const MdnsService& service) {
    if (service.addresses.isEmpty()) {
        LoggingService::warning(QStringLiteral("Service has no addresses: ") + peerDisplayName(service.name),
                                kDiscoveryTag);
        return;
    }
    // This computer's own announcement comes back through browsing as well and is left out of the
    // table.
    if (m_registered && service.name == m_ownName)
        return;
    DiscoveredDevice device;
    device.deviceName = service.name.isEmpty() ? QStringLiteral("Unknown Device") : service.name;
    device.ipAddress = service.addresses.first();
    device.port = service.port.value_or(kDefaultPort);
    device.url = QStringLiteral("http://%1:%2").arg(device.ipAddress).arg(device.port);
    device.discoveredAt = now();
    for (const auto& [key, value] : service.txt) {
        // Entries without a value, or whose value is not UTF-8, are left out of the metadata.
        if (const std::optional<QString> text = txtText(value))
            device.metadata.insert(key, *text);
    }
    const QString key = QStringLiteral("%1:%2").arg(device.ipAddress).arg(device.port);
    // A device reported again keeps its place in the order, while its data and time below are
    // replaced. The discovery time is therefore that of the latest report.
    if (!m_devices.contains(key))
        m_order.append(key);
    m_devices.insert(key, device);
    m_lastSeen.insert(key, device.discoveredAt);
    // Both texts go in with one arg call, so a percent sign and digit in a device's name are not
    // taken for a place marker.
    LoggingService::info(QStringLiteral("Discovered device: %1 at %2").arg(peerDisplayName(device.deviceName), device.url),
                         kDiscoveryTag);
}

void DeviceDiscoveryService::sweep() {
    const QDateTime at = now();
    for (auto it = m_order.begin(); it != m_order.end();) {
        // With the default of 600 seconds, a device last reported 600 seconds ago stays and one at
        // 601 goes. As the timer fires every 120 seconds, a device can stay listed for about
        // twelve minutes.
        if (m_lastSeen.value(*it).secsTo(at) > m_options.staleAfter.count()) {
            // Logged before the removal, because the name is read from the entry about to go.
            LoggingService::info(
                QStringLiteral("Removing stale device: ") + peerDisplayName(m_devices.value(*it).deviceName),
                kDiscoveryTag);
            m_devices.remove(*it);
            m_lastSeen.remove(*it);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace parvolan
