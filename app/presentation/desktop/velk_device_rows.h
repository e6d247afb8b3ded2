#pragma once

#include "app/core/async/task.h"
#include "app/services/device_links/device_links.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

class DeviceUses;

// The sidebar's devices: one row per connected device, then the devices heard nearby that are
// neither this computer nor already connected. It reads the hub on every change; the only
// state it keeps is which heard devices are being paired with from the sidebar now.
class VelkDeviceRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool looking READ looking NOTIFY changed)
public:
    // What the rows are made of.
    struct Sources {
        QList<LinkedDevice> devices;
        QList<HeardDevice> heard;
        QList<RememberedDevice> known;
        std::optional<QString> ownFingerprint;
        QSet<QString> connecting; // ids of heard devices being paired with
    };

    // Over the run's device links; without them the list is empty.
    explicit VelkDeviceRows(QObject* parent = nullptr);
    // Over other links and standing uses (tests).
    VelkDeviceRows(DeviceLinks* links, DeviceUses* uses, QObject* parent = nullptr);

    // The rows as the sidebar shows them: { kind: "device" | "nearby", key, name, subtitle,
    // dot: colour token or "", computer, browsable, hasSession, deviceId ("" when unknown),
    // peerId (the heard device to pair with again: a device row without a link of ours, else
    // ""), known, connecting, chip (the link chip is shown), cable, direct, always (always
    // allowed here) }.
    static QVariantList rowsOf(const Sources& sources);
    // Whether a heard peer is a device already in the connected list.
    static bool same(const LinkedDevice& device, const HeardDevice& peer);

    QVariantList rows() const;
    // The beacon is listening on this network.
    bool looking() const;

    // The heard device to pair with, as the pairing sheet takes it: { name, address,
    // fingerprint, port, id }; empty when it is not heard now.
    Q_INVOKABLE QVariantMap target(const QString& peerId) const;
    // One pairing at a time per heard device: false while one runs.
    Q_INVOKABLE bool beginConnecting(const QString& peerId);
    Q_INVOKABLE void endConnecting(const QString& peerId);
    // The pairing asked for by `reconnectWanted` connected: the device's lost alert goes and
    // its files open in the window on the new link.
    Q_INVOKABLE void reconnected(const QVariantMap& target);
    // The pairing asked for by `reconnectWanted` ended, connected or not.
    Q_INVOKABLE void reconnectEnded(const QVariantMap& target);
    Q_INVOKABLE void disconnect(const QString& key);
    // Forgets a device for good: its link goes first (when `key` names one), then what it was
    // allowed, then the device itself.
    Q_INVOKABLE void forget(const QString& key, const QString& deviceId);

signals:
    void changed();
    // Something outside the window (the status item) asks it to show its Connect page.
    void connectPageWanted();
    // The owner asked to pair with a lost device again: `target` as `target()` gives it, where
    // the device is heard now when it is.
    void reconnectWanted(const QVariantMap& target);

private:
    QPointer<DeviceLinks> m_links;
    QPointer<DeviceUses> m_uses;
    QSet<QString> m_connecting;
};

} // namespace parvolan
