#pragma once
// Which devices' links need the owner's eye, at most one alert per device, and hiding them. The
// hub keeps the links; this watches it and keeps what the owner was shown and let go of, so the
// hub holds nothing of what the window tells about its links.

#include "app/services/hub/hub_types.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace parvolan {

class DeviceHub;

// Why the owner should look at a device's link: it is trying again, it ended, a device that
// connected here went quiet, or it has just come back.
enum class PeerAlertKind { reconnecting, lost, away, back };

// Why a device's link wants the owner's look; at most one per device.
struct DeviceAlert {
    PeerAlertKind kind = PeerAlertKind::reconnecting;
    QString name;
    // Tells two devices of the same name apart: the fingerprint (lower case) of a link or lost
    // entry, else the device id of a session.
    QString key;
    // Set on lost alerts.
    std::optional<LostDevice> lost;

    bool operator==(const DeviceAlert& other) const {
        return kind == other.kind && name == other.name && key == other.key &&
               lost.has_value() == other.lost.has_value() &&
               (!lost || (lost->fingerprint == other.lost->fingerprint && lost->id == other.lost->id));
    }
};

class DeviceAlerts : public QObject {
    Q_OBJECT
public:
    // Made after the hub and gone before it. `backFor`: how long a device that came back shows so.
    explicit DeviceAlerts(DeviceHub& hub,
                          std::chrono::milliseconds backFor = std::chrono::milliseconds(2'600),
                          QObject* parent = nullptr);
    ~DeviceAlerts() override;

    // The devices whose link needs a look, at most one alert per device: lost, then
    // reconnecting, then away, then back. Devices a cover hides have none.
    QList<DeviceAlert> alerts() const;
    // Hides the alert until the device's state changes again.
    void dismiss(const DeviceAlert& alert);
    // Keeps the device of `fingerprint` out of the alerts while `owner` covers it; nothing
    // uncovers.
    void cover(const void* owner, std::optional<QString> fingerprint);
    // Starts, or starts again, the short "back" alert of the device with this name; the hub's
    // word that a device came back calls it, and the hub's change that follows tells the views.
    void showBack(const QString& name);

signals:
    // The alerts changed by what happened here; the hub's own changes come as its revision.
    void changed();

private:
    void hideAway(const QString& name);
    void dropBack(const QString& name);
    // A dismissal lasts until the device's state changes: a link that answers again, a session
    // that calls in again or ends.
    void forgetDismissals();

    DeviceHub& m_hub;
    std::chrono::milliseconds m_backFor;
    QHash<const void*, QString> m_covers;
    // The reconnecting links and the away sessions (by the key the server holds them under) the
    // owner dismissed.
    std::vector<std::weak_ptr<SecurePeerClient>> m_dismissedLinks;
    QSet<QString> m_dismissedAway;
    // The names of devices that came back lately, in the order they came back, each with the
    // timer that ends its "back" alert.
    QList<std::pair<QString, QTimer*>> m_back;
};

} // namespace parvolan
