#pragma once

#include "app/services/hub/hub_types.h"
#include "app/services/peer/discovery/peer_beacon.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

class ConnectedViewerService;

// The sidebar's devices: one row per connected device, then the devices heard nearby that are
// neither this computer nor already connected. It reads the hub on every change and keeps no
// device state of its own.
class VelkDeviceRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool looking READ looking NOTIFY changed)
public:
    // Over the installed hub; without one the list is empty.
    explicit VelkDeviceRows(QObject* parent = nullptr);

    // The rows as the sidebar shows them: { kind: "device" | "nearby", key, name, subtitle,
    // dot: colour token or "", computer }.
    static QVariantList rowsOf(const QList<ConnectedDevice>& devices, const QList<NearbyPeer>& heard,
                               const std::optional<QString>& ownFingerprint);
    // Whether a heard peer is a device already in the connected list.
    static bool same(const ConnectedDevice& device, const NearbyPeer& peer);
    static bool isComputer(const std::optional<QString>& platform);

    QVariantList rows() const;
    // The beacon is listening on this network.
    bool looking() const;

signals:
    void changed();

private:
    ConnectedViewerService* m_hub = nullptr;
};

} // namespace parvolan
