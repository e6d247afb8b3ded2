#pragma once

#include "app/core/async/task.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace parvolan {

struct NearbyPeer;

// A road to phones besides the network, which the module that keeps it (the host's cable)
// registers with the hub: the hub hands each client the road's port to its phone, lists the
// phones on it among the devices heard nearby, has it carry this device's server, and tells it
// which phone answered over it with the certificate pinned for its id.
class CableRoad : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The road's loopback port to the phone of `fingerprint` (matched exactly), if it is on it.
    virtual std::optional<int> portFor(const QString& fingerprint) const = 0;
    // Whether the phone of device id `id` is on it.
    virtual bool hasDevice(const std::optional<QString>& id) const = 0;
    // Whether the phone of device id `id` is on it under `fingerprint` (of any case).
    virtual bool carries(const QString& id, const QString& fingerprint) const = 0;
    // The phones on it that told their id, as devices heard nearby at `now`.
    virtual QList<NearbyPeer> heard(const QDateTime& now) const = 0;
    // Has the road carry this device's peer server; never fails.
    virtual Task<void> serve(QString fingerprint, QString id, QString name, int port) = 0;
    // The phone behind `port` answered with the certificate pinned for the device `id`; never fails.
    virtual Task<void> confirm(int port, QString fingerprint, QString id) = 0;
    // The hub goes: the road lets go of what it was lent, for good.
    virtual void close() = 0;

signals:
    // The phones on it changed, or one waits for its user.
    void changed();
};

} // namespace parvolan
