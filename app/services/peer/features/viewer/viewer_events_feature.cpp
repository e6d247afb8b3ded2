/*
 * Keeps a list of waiting events for each session token and hands the whole list over when that
 * device polls GET /viewer-events. Other code adds events with queue and may take one back with
 * withdraw until a poll has collected it. Queues live only in memory and go when their session
 * ends or the server stops.
 */
#include "app/services/peer/features/viewer/viewer_events_feature.h"

#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QJsonArray>

namespace parvolan {

std::shared_ptr<ViewerEventsFeature> ViewerEventsFeature::joining(SecurePeerService& server) {
    auto feature = std::make_shared<ViewerEventsFeature>(server.state());
    server.registerFeature(feature);
    return feature;
}

ViewerEventsFeature::ViewerEventsFeature(std::weak_ptr<PeerServerState> server)
    : m_server(std::move(server)) {}

bool ViewerEventsFeature::queue(const QString& token, QJsonObject event) {
    const std::shared_ptr<PeerServerState> server = m_server.lock();
    if (!server || !server->sessions().contains(token))
        return false;
    // Made on first use, and only after the session check, so unknown tokens leave no entry
    // behind.
    QList<QJsonObject>& waiting = m_queues[token];
    if (waiting.size() >= kQueueLimit)
        return false;
    waiting.append(std::move(event));
    return true;
}

bool ViewerEventsFeature::withdraw(const QString& token, const QJsonObject& event) {
    const auto waiting = m_queues.find(token);
    if (waiting == m_queues.end())
        return false;
    // Events are matched by equal content and one match is removed, so of two identical events the
    // second stays queued.
    const bool removed = waiting->removeOne(event);
    if (waiting->isEmpty())
        m_queues.erase(waiting);
    return removed;
}

QList<PeerRouteRow> ViewerEventsFeature::routes() {
    const std::weak_ptr<ViewerEventsFeature> weak = weak_from_this();
    PeerRouteRule rule;
    rule.method = "GET";
    rule.path = QStringLiteral("/viewer-events");
    rule.access = PeerAccess::session;
    // Polling is how a device asks whether anything waits; it is no sign that someone uses it.
    rule.keepsSessionAlive = false;
    return {{rule, [weak](PeerCall call) { return events(weak.lock(), call); }}};
}

Task<void> ViewerEventsFeature::events(std::shared_ptr<ViewerEventsFeature> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    QJsonArray list;
    // Taking the list empties the queue before the answer is sent, so an event goes to one poll
    // only. With nothing waiting, the device gets an empty array.
    for (const QJsonObject& event : self->m_queues.take(call.token()))
        list.append(event);
    QJsonObject answer;
    answer.insert(QStringLiteral("events"), list);
    co_await server->json(call, 200, answer);
}

} // namespace parvolan
