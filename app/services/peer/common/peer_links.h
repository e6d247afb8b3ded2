#pragma once

// What the connected-devices hub offers the features of the peer server: the names and facts of
// devices, the hub's word on a device that asks to pair, and where files that arrived are told.
// Features reach the hub only through this, never through the hub itself.

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace parvolan {

// A file another device is sending here, as it arrives.
struct PeerArrival {
    enum class State { moving, done, stopped };
    // The sending device's shown name; empty on the stop of a file given up.
    QString device;
    // Where the file is saved once complete; it names the arrival from start to end.
    QString file;
    qint64 received = 0;
    qint64 total = 0;
    State state = State::moving;
};

class PeerLinks {
public:
    virtual ~PeerLinks() = default;

    // The hub's clock, in local time.
    virtual QDateTime now() const = 0;
    // The name the owner knows the device behind `session` by.
    virtual QString shownName(const PeerSession& session) const = 0;
    // This device's storage and host facts ("deviceName", free space …), or nothing.
    virtual Task<std::optional<QVariantMap>> storageInfo() = 0;
    // Whether devices nearby may pair with this one now.
    virtual bool nearbyVisible() const = 0;
    // The grant for a device that asks to pair: trusted already, or the owner's answer; nothing refuses.
    virtual Task<std::optional<PeerGrant>> approvePairing(std::shared_ptr<PeerRequest> request) = 0;
    // A pairing opened a session under `grant`.
    virtual void granted(PeerSession session, PeerGrant grant) = 0;
    // A device that just paired here, shown as `name`, handed over `link` to connect back to it.
    virtual void connectBack(QString link, QString name) = 0;
};

} // namespace parvolan
