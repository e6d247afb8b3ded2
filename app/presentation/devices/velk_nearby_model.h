#pragma once

#include "app/core/async/task.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/services/device_links/device_links.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace parvolan {

// One bubble of the nearby panel: a device heard now, or a remembered one not heard now.
struct VelkNearbyEntry {
    QString key;
    QString name;
    bool nearby = false;
    std::optional<HeardDevice> peer;
    std::optional<RememberedDevice> known;

    // The heard certificate, else the remembered one; empty when neither is known.
    QString fingerprint() const;
};

// What the panel reads, each time it rebuilds; tests hand in their own.
struct VelkNearbySource {
    std::function<QList<HeardDevice>()> heard;
    std::function<QList<RememberedDevice>()> known;
    std::function<QList<LinkedDevice>()> connected;
    std::function<bool()> visible;
    std::function<QDateTime()> now;
    // Forgets a remembered device and what it was allowed; empty: nothing can be forgotten.
    std::function<Task<void>(QString id)> forget{};
};

// The nearby panel's devices: every device heard on the network and every remembered one,
// except those connected now (the connection list shows them). It keeps no device state: it
// reads the beacon, the remembered devices and the hub on every change, and once a minute so
// "last seen" times stay current.
class VelkNearbyModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // { key, name, nearby, state, spoken, canForget, tone }, nearby ones first.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    // Whether the panel is on screen: the minute's refresh runs only then.
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)
public:
    static constexpr int kRefreshMs = 60'000;

    // Over the run's device links (or the source a test set).
    explicit VelkNearbyModel(QObject* parent = nullptr);
    // What models made from QML read instead of the hub; nothing restores the hub.
    static void setDefaultSourceForTesting(std::optional<VelkNearbySource> source);
    VelkNearbyModel(VelkNearbySource source, std::unique_ptr<KitTimer> timer, QObject* parent = nullptr);
    ~VelkNearbyModel() override { *m_alive = false; }

    // Heard and remembered devices as one list, every key unique.
    static QList<VelkNearbyEntry> merge(const QList<HeardDevice>& heard, const QList<RememberedDevice>& known);
    // Whether a connected device stands for the entry.
    static bool claims(const LinkedDevice& device, const VelkNearbyEntry& entry);
    // A short and a long "last seen" text, from `last` to `now`.
    static std::pair<QString, QString> ago(const QDateTime& last, const QDateTime& now);

    // The entries shown now: merged, without the connected ones.
    QList<VelkNearbyEntry> shown() const;
    QVariantList entries() const;
    bool visible() const;
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    bool isShown() const { return m_shown; }
    void setShown(bool shown);

    // The device to pair with for a heard entry: { name, address, fingerprint, port, id }; empty
    // for a key not heard now.
    Q_INVOKABLE QVariantMap target(const QString& key) const;
    // What the pairing sheet needs to reach a heard device: its name, address, port, fingerprint and id.
    static QVariantMap targetOf(const HeardDevice& peer);
    // The same for a device the hub names as a place to pair (to reconnect, or to send to).
    static QVariantMap targetOf(const NearbyTarget& target);
    // Drops the device's standing uses, then forgets it.
    Q_INVOKABLE void forget(const QString& key);
    // Turns this computer's visibility back on; the hidden row goes at once.
    Q_INVOKABLE void becomeVisible();
    Q_INVOKABLE void refresh();

signals:
    void changed();
    void busyChanged();
    void shownChanged();

private:
    void tick();

    VelkNearbySource m_source;
    std::unique_ptr<KitTimer> m_timer;
    bool m_busy = false;
    bool m_shown = true;
    bool m_visibleOverride = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
