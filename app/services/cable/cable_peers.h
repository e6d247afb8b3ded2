#pragma once

#include "app/core/async/task.h"
#include "app/services/hub/cable_road.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace parvolan {

namespace toolkit {
class BinaryMessenger;
class EventSubscription;
} // namespace toolkit

// One phone reachable over the cable, as the host announced it.
struct CablePeer {
    QString fingerprint;
    std::optional<QString> id;
    std::optional<QString> name;
    int port = 0; // on 127.0.0.1: the phone's peer server through the cable
    std::optional<QString> platform;
    std::optional<QStringList> features;
};

// The library's side of the host's cable transport, the road to phones it registers with the hub:
// it tells the host what to serve over the cable and keeps the phones that are reachable over it,
// in the order they came. `changed` is emitted for every change of that table (and when a phone
// waits for its user).
class CablePeers : public CableRoad {
    Q_OBJECT
public:
    // `messenger`: the link to the host; null takes the library's installed one at first use.
    explicit CablePeers(toolkit::BinaryMessenger* messenger = nullptr, QObject* parent = nullptr);
    ~CablePeers() override;

    // Starts hearing the host (once) and asks it to serve this device's peer server. Never fails:
    // a host without the cable is ignored, other failures are logged.
    Task<void> serve(QString fingerprint, QString id, QString name, int port) override;
    // Tells the host that the phone behind cable port `port` answered with the certificate
    // `fingerprint` pinned for the paired device `id`: the host trusts the phone's claimed id only
    // then. Never fails; a refusal or a failure is logged.
    Task<void> confirm(int port, QString fingerprint, QString id) override;
    // Applies one event of the host.
    void handle(const QVariantMap& event);
    // Stops hearing the host and lets go of it for good, and tells nobody of a bench any more. The
    // hub calls it as it goes, before the messenger it was lent may go: tasks that still hold the
    // link (and end later) find no host then.
    void close() override;

    const QList<CablePeer>& peers() const { return m_peers; }
    std::optional<int> portFor(const QString& fingerprint) const override;
    bool hasDevice(const std::optional<QString>& id) const override;
    bool carries(const QString& id, const QString& fingerprint) const override;
    // A phone without a name is "Device on the cable"; one without a platform word is taken for
    // an iPhone or iPad by its name, else for an Android phone.
    QList<NearbyPeer> heard(const QDateTime& now) const override;

signals:
    // The file speed test another process asked for: its size in MiB and the platform it is for
    // (every device when none).
    void benchAsked(int mb, std::optional<QString> only);

private:
    void listen();
    toolkit::BinaryMessenger* messenger() const;
    // The host's answer to `method`, or nothing when it failed (logged) or has no cable.
    static Task<QVariant> callHost(toolkit::BinaryMessenger& host, QString method, QVariantMap arguments);

    toolkit::BinaryMessenger* m_messenger;
    bool m_closed = false;
    std::unique_ptr<toolkit::EventSubscription> m_subscription;
    QList<CablePeer> m_peers;
};

} // namespace parvolan
