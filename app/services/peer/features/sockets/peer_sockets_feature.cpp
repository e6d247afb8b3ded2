/*
 * Accepts web sockets from other devices and hands each stream to the hook of its kind. Sound
 * sockets that name the same bond under one session become roads of a single channel, so the hook
 * runs once for the bond and not for each road. `m_bonds` owns the bonded channels, while `m_open`
 * only watches channels by session so that `closeAll` can end them. In the other direction,
 * `queueDial` leaves an event that asks a device to connect back.
 */
#include "app/services/peer/features/sockets/peer_sockets_feature.h"

#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/bonded_frames.h"
#include "app/services/peer/common/web_socket_channel.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/server/peer_server_state.h"

#include <QJsonObject>
#include <QWebSocket>

namespace parvolan {

namespace {

// Counts the events waiting for one session, whatever their kind.
constexpr int kDialQueueLimit = 4;

struct SocketRoute {
    PeerSocketsFeature::Kind kind;
    const char* path;
    const char* missing;
};

const SocketRoute kSocketRoutes[] = {
    {PeerSocketsFeature::Kind::sound, "/audio", "No sound here"},
    {PeerSocketsFeature::Kind::camera, "/camera", "No camera here"},
    {PeerSocketsFeature::Kind::screen, "/screen", "No screen here"},
    {PeerSocketsFeature::Kind::notify, "/notify", "No notices here"},
};

const SocketRoute& routeOf(PeerSocketsFeature::Kind kind) {
    for (const SocketRoute& route : kSocketRoutes) {
        if (route.kind == kind)
            return route;
    }
    // Each kind has a row above, so this only gives the function a result on every path; a new
    // kind needs its own row.
    return kSocketRoutes[0];
}

} // namespace

// Null `hooks` become an empty set, so `hookOf` can dereference without a check and each kind is
// refused. Null `events` are allowed: `queueDial` then returns false.
PeerSocketsFeature::PeerSocketsFeature(std::weak_ptr<PeerServerState> server,
                                       std::shared_ptr<ViewerEventsFeature> events,
                                       std::shared_ptr<PeerSocketHooks> hooks, Options options)
    : m_server(std::move(server))
    , m_events(std::move(events))
    , m_hooks(hooks ? std::move(hooks) : std::make_shared<PeerSocketHooks>())
    , m_options(std::move(options)) {}

QList<PeerRouteRow> PeerSocketsFeature::routes() {
    const std::weak_ptr<PeerSocketsFeature> weak = weak_from_this();
    QList<PeerRouteRow> rows;
    for (const SocketRoute& socket : kSocketRoutes) {
        PeerRouteRule rule;
        rule.method = "GET";
        rule.path = QString::fromLatin1(socket.path);
        rule.upgrade = true;
        rule.access = PeerAccess::session;
        const Kind kind = socket.kind;
        rows.append({rule, [weak, kind](PeerCall call) { return serve(weak.lock(), call, kind); }});
    }
    return rows;
}

// Reads the shared set at each call, so a hook installed after the server was made takes effect
// with the next socket.
const PeerSocketHooks::Hook& PeerSocketsFeature::hookOf(Kind kind) const {
    switch (kind) {
    case Kind::sound:
        return m_hooks->sound;
    case Kind::camera:
        return m_hooks->camera;
    case Kind::screen:
        return m_hooks->screen;
    case Kind::notify:
        break;
    }
    return m_hooks->notify;
}

Task<void> PeerSocketsFeature::serve(std::shared_ptr<PeerSocketsFeature> self, PeerCall call, Kind kind) {
    const std::shared_ptr<PeerServerState> server = self ? self->m_server.lock() : nullptr;
    if (!server)
        co_return;
    // Refused before the handshake, while a plain HTTP answer can still be sent.
    if (!self->hookOf(kind)) {
        QJsonObject answer;
        answer.insert(QStringLiteral("error"), QString::fromLatin1(routeOf(kind).missing));
        co_await server->json(call, 404, answer);
        co_return;
    }
    // Token, session and bond are copied before the handshake is awaited, as the session may end
    // during it.
    const QString token = call.token();
    const PeerSession session = call.session();
    const QString bondText = call.request->query().queryItemValue(QStringLiteral("bond"), QUrl::FullyDecoded);
    QWebSocket* accepted = co_await call.response->acceptWebSocket();
    if (!accepted)
        co_return;
    auto socket = std::make_shared<WebSocketChannel>(accepted, self->m_options.pingPeriod);
    // The hook or the session may have gone while the handshake ran.
    const PeerSocketHooks::Hook hook = self->hookOf(kind);
    if (!hook || !server->sessions().contains(token)) {
        socket->close();
        co_return;
    }
    // Only sound can be bonded. Other kinds ignore the bond text, and sound without a valid one is
    // served as a single socket. Nothing here keeps such a channel alive after the hook returns,
    // so the hook has to hold on to it.
    if (kind != Kind::sound || !bonded_frames::isBondId(bondText)) {
        self->track(token, socket);
        hook(token, session, socket);
        co_return;
    }
    const QString key = token + QLatin1Char(':') + bondText;
    // An unknown key gives null. A channel that is still listed but already closed is not joined;
    // a new one takes its place under the same key.
    const std::shared_ptr<BondedChannel> open = self->m_bonds.value(key);
    if (open && !open->isClosed()) {
        // A further road of a bond that already runs: the hook has its channel.
        open->addRoad(socket);
        co_return;
    }
    BondedChannel::Options bondOptions;
    bondOptions.linger = self->m_options.bondLinger;
    if (self->m_options.startShot)
        bondOptions.startShot = self->m_options.startShot;
    auto channel = std::make_shared<BondedChannel>(bondOptions);
    channel->addRoad(socket);
    self->m_bonds.insert(key, channel);
    const std::weak_ptr<PeerSocketsFeature> weak = self;
    // The raw pointer serves only for comparison. If channel A closed and B took its key, a late
    // `ended` from A finds B there and leaves it alone. Capturing the shared pointer instead would
    // let the channel keep itself alive through its own connection.
    const BondedChannel* raw = channel.get();
    QObject::connect(channel.get(), &MessageChannel::ended, channel.get(), [weak, key, raw] {
        const std::shared_ptr<PeerSocketsFeature> feature = weak.lock();
        if (feature && feature->m_bonds.value(key).get() == raw)
            feature->m_bonds.remove(key);
    });
    // Tracked before the hook runs, so `closeAll` reaches the channel even if the session ends
    // within the hook.
    self->track(token, channel);
    hook(token, session, channel);
}

void PeerSocketsFeature::track(const QString& token, const std::shared_ptr<MessageChannel>& channel) {
    QList<std::weak_ptr<MessageChannel>>& open = m_open[token];
    // Dead and closed entries are cleared at each new channel, so a long session that reconnects
    // often does not pile them up.
    open.removeIf([](const std::weak_ptr<MessageChannel>& held) {
        const std::shared_ptr<MessageChannel> channel = held.lock();
        return !channel || channel->isClosed();
    });
    open.append(channel);
}

void PeerSocketsFeature::closeAll(const QString& token) {
    // `take` empties the session's entry before any channel closes, so code that runs on closing
    // finds no list to change under this loop.
    for (const std::weak_ptr<MessageChannel>& held : m_open.take(token)) {
        if (const std::shared_ptr<MessageChannel> channel = held.lock())
            channel->close();
    }
    // The colon keeps token "ab" from matching a bond of "abc".
    const QString prefix = token + QLatin1Char(':');
    for (auto bond = m_bonds.begin(); bond != m_bonds.end();) {
        if (bond.key().startsWith(prefix)) {
            const std::shared_ptr<BondedChannel> channel = bond.value();
            // Erased before closing: `close` may raise `ended`, whose handler removes the key
            // itself and would invalidate the iterator. With the entry gone, the handler finds
            // nothing to do.
            bond = m_bonds.erase(bond);
            channel->close();
        } else {
            ++bond;
        }
    }
}

void PeerSocketsFeature::sessionEnded(const QString& token) {
    // A device whose session ended keeps no stream open into this one.
    closeAll(token);
}

void PeerSocketsFeature::stop() {
    // A copy of the keys, because `closeAll` removes entries from `m_open`.
    const QStringList tokens = m_open.keys();
    for (const QString& token : tokens)
        closeAll(token);
    // Takes whatever bonds remain, again emptying the table before closing them.
    const auto bonds = std::exchange(m_bonds, {});
    for (const std::shared_ptr<BondedChannel>& channel : bonds)
        channel->close();
}

bool PeerSocketsFeature::queueDial(const QString& token, const QString& kind) {
    const std::shared_ptr<PeerServerState> server = m_server.lock();
    if (!server || !server->running() || !m_events)
        return false;
    const PeerSession* session = server->findSession(token);
    // The device must have listed this kind among its session's features, or the request would
    // wait for something it does not offer.
    if (!session || !session->features.contains(kind))
        return false;
    QJsonObject event;
    event.insert(QStringLiteral("kind"), kind);
    const QList<QJsonObject> waiting = m_events->waiting(token);
    // Checked before the limit, so a repeat succeeds even when the queue is full: with four
    // waiting, one of them "camera", another "camera" gives true and a new "screen" gives false.
    // The match is on the whole object, so the event must hold nothing but its kind.
    if (waiting.contains(event))
        return true;
    if (waiting.size() >= kDialQueueLimit)
        return false;
    return m_events->queue(token, event);
}

} // namespace parvolan
