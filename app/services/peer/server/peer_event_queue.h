#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace parvolan {

// The events waiting for a device that joined this server, which it takes with its next poll:
// how a feature asks something of a device this one cannot call. The viewer events keep it;
// the features that queue into it are handed it.
class PeerEventQueue {
public:
    // A device that stopped polling cannot make its queue grow without end.
    static constexpr int kQueueLimit = 4;

    virtual ~PeerEventQueue() = default;
    // Appends an event for the session under `token`; false when the session is unknown or its
    // queue is full.
    virtual bool queue(const QString& token, QJsonObject event) = 0;
    // Takes back an event not yet polled, as when what it asked for ended; false when it is gone.
    virtual bool withdraw(const QString& token, const QJsonObject& event) = 0;
    // The events waiting for `token`, in order.
    virtual QList<QJsonObject> waiting(const QString& token) const = 0;
};

} // namespace parvolan
