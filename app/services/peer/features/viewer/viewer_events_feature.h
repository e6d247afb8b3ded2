#pragma once

#include "app/services/peer/server/peer_event_queue.h"
#include "app/services/peer/server/peer_feature.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace parvolan {

class PeerServerState;
class SecurePeerService;

// The events waiting for each device that joined this server: this server cannot call such a
// device, so it queues what it wants (an offer, a dial-back, a file to show) and the device
// takes the whole queue with its next poll of "/viewer-events".
class ViewerEventsFeature : public PeerFeature,
                            public PeerEventQueue,
                            public std::enable_shared_from_this<ViewerEventsFeature> {
public:
    // Makes the feature and registers it with the server.
    static std::shared_ptr<ViewerEventsFeature> joining(SecurePeerService& server);
    explicit ViewerEventsFeature(std::weak_ptr<PeerServerState> server);

    // Appends an event for the session under `token`; false when the session is unknown or
    // already has `kQueueLimit` events waiting.
    bool queue(const QString& token, QJsonObject event) override;
    // Takes back an event not yet polled, as when what it offered ended; false when it is gone.
    bool withdraw(const QString& token, const QJsonObject& event) override;
    // The events waiting for `token`, in order.
    QList<QJsonObject> waiting(const QString& token) const override { return m_queues.value(token); }

    QList<PeerRouteRow> routes() override;
    void sessionEnded(const QString& token) override { m_queues.remove(token); }
    void stop() override { m_queues.clear(); }

private:
    static Task<void> events(std::shared_ptr<ViewerEventsFeature> self, PeerCall call);

    std::weak_ptr<PeerServerState> m_server;
    QHash<QString, QList<QJsonObject>> m_queues;
};

} // namespace parvolan
