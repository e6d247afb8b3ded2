#pragma once

#include "app/services/device_links/device_links.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

// The sidebar's devices: one row per connected device, then the devices heard nearby that are
// neither this computer nor already connected. It reads the hub on every change and keeps no
// device state of its own.
class VelkDeviceRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool looking READ looking NOTIFY changed)
public:
    // Over the run's device links; without them the list is empty.
    explicit VelkDeviceRows(QObject* parent = nullptr);

    // The rows as the sidebar shows them: { kind: "device" | "nearby", key, name, subtitle,
    // dot: colour token or "", computer }.
    static QVariantList rowsOf(const QList<LinkedDevice>& devices, const QList<HeardDevice>& heard,
                               const std::optional<QString>& ownFingerprint);
    // Whether a heard peer is a device already in the connected list.
    static bool same(const LinkedDevice& device, const HeardDevice& peer);
    static bool isComputer(const std::optional<QString>& platform);

    QVariantList rows() const;
    // The beacon is listening on this network.
    bool looking() const;

signals:
    void changed();

private:
    DeviceLinks* m_links = nullptr;
};

} // namespace parvolan
