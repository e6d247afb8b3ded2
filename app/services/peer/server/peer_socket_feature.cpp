/*
 * Gives devices with a session a WebSocket route and passes each accepted stream to the handler
 * held by a taker. A request runs through the row from upgradeRow into serveUpgrade, which does
 * the handshake and wraps the socket in a channel; take and hand then note the channel under its
 * session token and call the handler. In the other direction, queueDialBack leaves an event that
 * asks the device to connect. The noted channels are closed when their session ends or the feature
 * stops.
 */
#include "app/services/peer/server/peer_socket_feature.h"

#include "app/core/http/http_message.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/peer/server/peer_event_queue.h"
#include "app/services/peer/server/peer_server_state.h"

#include <QJsonObject>
#include <QWebSocket>

namespace parvolan {

namespace {

Task<void> serveUpgrade(std::weak_ptr<PeerServerState> weak, PeerSocketRow row,
                        std::shared_ptr<const PeerChannelTaker> taker, std::chrono::milliseconds ping,
                        std::function<void(PeerSocket)> onSocket, PeerCall call) {
    // Held until the coroutine ends, so the server state outlives the handshake.
    const std::shared_ptr<PeerServerState> server = weak.lock();
    if (!server)
        co_return;
    // Asked before the handshake, while a plain 404 with the row's refusal can still be sent. Once
    // upgraded, the stream can only be closed.
    if (!taker || !taker->handler()) {
        QJsonObject answer;
        answer.insert(QStringLiteral("error"), row.refusal);
        co_await server->json(call, 404, answer);
        co_return;
    }
    PeerSocket socket;
    socket.token = call.token();
    socket.session = call.session();
    socket.query = call.request->query();
    QWebSocket* accepted = co_await call.response->acceptWebSocket();
    if (!accepted)
        co_return;
    auto channel = std::make_shared<WebSocketChannel>(accepted, ping);
    // The handler or the session may have gone while the handshake ran.
    if (!taker->handler() || !server->sessions().contains(socket.token)) {
        channel->close();
        co_return;
    }
    socket.channel = std::move(channel);
    onSocket(std::move(socket));
}

} // namespace

// The row is stored inside the server state, so it refers back weakly; a strong pointer would keep
// the server alive through its own route table.
PeerRouteRow upgradeRow(std::weak_ptr<PeerServerState> server, PeerSocketRow row,
                        std::shared_ptr<const PeerChannelTaker> taker, std::chrono::milliseconds ping,
                        std::function<void(PeerSocket socket)> onSocket) {
    PeerRouteRule rule;
    rule.method = "GET";
    rule.path = row.path;
    rule.upgrade = true;
    rule.access = PeerAccess::session;
    return {rule, [server = std::move(server), row = std::move(row), taker = std::move(taker), ping,
                   onSocket = std::move(onSocket)](PeerCall call) {
                // The row serves many requests, so its captures are copied into each coroutine;
                // only the call is moved.
                return serveUpgrade(server, row, taker, ping, onSocket, std::move(call));
            }};
}

PeerSocketFeature::PeerSocketFeature(PeerSocketRow row, Deps deps)
    : m_row(std::move(row))
    , m_deps(std::move(deps)) {}

QList<PeerRouteRow> PeerSocketFeature::routes() {
    // Needs the feature to be owned by a shared_ptr already. Otherwise the lock below finds
    // nothing and each accepted socket is closed at once.
    const std::weak_ptr<PeerSocketFeature> weak = weak_from_this();
    return {upgradeRow(m_deps.server, m_row, m_deps.taker, m_deps.pingPeriod, [weak](PeerSocket socket) {
        if (const std::shared_ptr<PeerSocketFeature> feature = weak.lock())
            feature->take(std::move(socket));
        else
            socket.channel->close();
    })};
}

// The word is offered only while a handler is set. registerFeature reads this once, so for that
// declaration the handler must be in place beforehand.
QStringList PeerSocketFeature::words() const {
    if (m_deps.taker && m_deps.taker->handler())
        return {m_row.word};
    return {};
}

void PeerSocketFeature::take(PeerSocket socket) {
    hand(socket.token, socket.session, std::move(socket.channel));
}

void PeerSocketFeature::hand(const QString& token, const PeerSession& session,
                             std::shared_ptr<MessageChannel> channel) {
    // Taken once, so that the handler checked is also the one called.
    const PeerChannelHandler handler = m_deps.taker ? m_deps.taker->handler() : nullptr;
    if (!handler) {
        channel->close();
        return;
    }
    // Channels are noted weakly, so this table keeps none alive. Dead and closed ones are cleared
    // here, whenever the same token gets another.
    QList<std::weak_ptr<MessageChannel>>& open = m_open[token];
    open.removeIf([](const std::weak_ptr<MessageChannel>& held) {
        const std::shared_ptr<MessageChannel> channel = held.lock();
        return !channel || channel->isClosed();
    });
    // Noted before the handler runs, so that a session ended from within it still finds this
    // channel to close.
    open.append(channel);
    handler(token, session, std::move(channel));
}

// True when the request to connect is waiting for the device, whether queued now or earlier. False
// when the server is not running, the session is gone, the device did not announce the word, or
// the queue takes no more.
bool PeerSocketFeature::queueDialBack(const QString& token) {
    const std::shared_ptr<PeerServerState> server = m_deps.server.lock();
    if (!server || !server->running() || !m_deps.events)
        return false;
    const PeerSession* session = server->findSession(token);
    if (!session || !session->features.contains(m_row.word))
        return false;
    QJsonObject event;
    event.insert(QStringLiteral("kind"), m_row.word);
    const QList<QJsonObject> waiting = m_deps.events->waiting(token);
    // The event holds nothing but its kind, so an equal one already asks for the same thing. This
    // comes before the limit: a full queue that contains it still answers true.
    if (waiting.contains(event))
        return true;
    if (waiting.size() >= kDialQueueLimit)
        return false;
    return m_deps.events->queue(token, event);
}

void PeerSocketFeature::closeAll(const QString& token) {
    // take() empties the token's entry before the first close, so a close that leads back here
    // finds nothing and cannot disturb the loop.
    for (const std::weak_ptr<MessageChannel>& held : m_open.take(token)) {
        if (const std::shared_ptr<MessageChannel> channel = held.lock())
            channel->close();
    }
}

void PeerSocketFeature::sessionEnded(const QString& token) {
    // A device whose session ended keeps no stream open into this one.
    closeAll(token);
}

void PeerSocketFeature::stop() {
    // A copy of the keys, because closeAll removes entries from the table.
    const QStringList tokens = m_open.keys();
    for (const QString& token : tokens)
        closeAll(token);
}

} // namespace parvolan
