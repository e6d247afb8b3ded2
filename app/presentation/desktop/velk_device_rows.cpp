#include "app/presentation/desktop/velk_device_rows.h"

#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QVariantMap>

#include <algorithm>

namespace parvolan {

VelkDeviceRows::VelkDeviceRows(QObject* parent)
    : QObject(parent)
    , m_hub(ConnectedViewerService::instance()) {
    if (!m_hub)
        return;
    connect(m_hub, &ConnectedViewerService::revisionChanged, this, &VelkDeviceRows::changed);
    connect(&m_hub->discovery(), &PeerDiscovery::peersChanged, this, &VelkDeviceRows::changed);
}

bool VelkDeviceRows::isComputer(const std::optional<QString>& platform) {
    static const QStringList computers = {QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
    return platform && computers.contains(*platform);
}

bool VelkDeviceRows::same(const ConnectedDevice& device, const NearbyPeer& peer) {
    if (device.client && device.client->fingerprint().compare(peer.fingerprint, Qt::CaseInsensitive) == 0)
        return true;
    if (!device.key.isEmpty() && device.key == peer.id)
        return true;
    return device.session && device.session->deviceId && *device.session->deviceId == peer.id;
}

QVariantList VelkDeviceRows::rowsOf(const QList<ConnectedDevice>& devices, const QList<NearbyPeer>& heard,
                                    const std::optional<QString>& ownFingerprint) {
    QVariantList rows;
    for (const ConnectedDevice& device : devices) {
        const bool quiet = device.away && !device.client;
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
                                {QStringLiteral("browsable"), device.client != nullptr}});
    }
    for (const NearbyPeer& peer : heard) {
        if (ownFingerprint && peer.fingerprint.compare(*ownFingerprint, Qt::CaseInsensitive) == 0)
            continue;
        if (std::any_of(devices.begin(), devices.end(), [&peer](const ConnectedDevice& d) { return same(d, peer); }))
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
    if (!m_hub)
        return {};
    std::optional<QString> own;
    if (const SecurePeerService* server = m_hub->server(); server && !server->fingerprint().isEmpty())
        own = server->fingerprint();
    return rowsOf(m_hub->devices(), m_hub->discovery().onNetwork(), own);
}

bool VelkDeviceRows::looking() const {
    return m_hub && m_hub->discovery().hasSocket();
}

} // namespace parvolan
