#include "app/presentation/desktop/velk_device_rows.h"

#include "app/presentation/context/app_context.h"

#include <QVariantMap>

#include <algorithm>

namespace parvolan {

VelkDeviceRows::VelkDeviceRows(QObject* parent)
    : QObject(parent)
    , m_links(AppContext::current().links) {
    if (!m_links)
        return;
    connect(m_links, &DeviceLinks::changed, this, &VelkDeviceRows::changed);
    connect(m_links, &DeviceLinks::heardChanged, this, &VelkDeviceRows::changed);
}

bool VelkDeviceRows::isComputer(const std::optional<QString>& platform) {
    static const QStringList computers = {QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    return platform && computers.contains(*platform);
}

bool VelkDeviceRows::same(const LinkedDevice& device, const HeardDevice& peer) {
    if (device.open && device.fingerprint.compare(peer.fingerprint, Qt::CaseInsensitive) == 0)
        return true;
    if (!device.key.isEmpty() && device.key == peer.id)
        return true;
    return device.sessionDeviceId && *device.sessionDeviceId == peer.id;
}

QVariantList VelkDeviceRows::rowsOf(const QList<LinkedDevice>& devices, const QList<HeardDevice>& heard,
                                    const std::optional<QString>& ownFingerprint) {
    QVariantList rows;
    for (const LinkedDevice& device : devices) {
        const bool quiet = device.away && !device.open;
        QString subtitle;
        QString dot = QStringLiteral("success");
        if (device.health == PeerHealth::reconnecting) {
            subtitle = QStringLiteral("Reconnecting");
            dot = QStringLiteral("warning");
        } else if (quiet) {
            subtitle = QStringLiteral("Not connected");
            dot = QStringLiteral("textTertiary");
        }
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("device")},
                                {QStringLiteral("key"), device.key},
                                {QStringLiteral("name"), device.name},
                                {QStringLiteral("subtitle"), subtitle},
                                {QStringLiteral("dot"), dot},
                                {QStringLiteral("computer"), isComputer(device.platform)},
                                {QStringLiteral("browsable"), device.open}});
    }
    for (const HeardDevice& peer : heard) {
        if (ownFingerprint && peer.fingerprint.compare(*ownFingerprint, Qt::CaseInsensitive) == 0)
            continue;
        if (std::any_of(devices.begin(), devices.end(), [&peer](const LinkedDevice& d) { return same(d, peer); }))
            continue;
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("nearby")},
                                {QStringLiteral("key"), peer.id},
                                {QStringLiteral("name"), peer.name},
                                {QStringLiteral("subtitle"), QStringLiteral("Nearby")},
                                {QStringLiteral("dot"), QString()},
                                {QStringLiteral("computer"), isComputer(peer.platform)},
                                {QStringLiteral("browsable"), false}});
    }
    return rows;
}

QVariantList VelkDeviceRows::rows() const {
    if (!m_links)
        return {};
    return rowsOf(m_links->devices(), m_links->heardOnNetwork(), m_links->ownFingerprint());
}

bool VelkDeviceRows::looking() const {
    return m_links && m_links->listening();
}

} // namespace parvolan
