// The hub's clients and the sessions of its server: polling, health, the device list and
// ending devices.

#include "app/services/hub/internal/hub_steps.h"
#include "app/services/hub/hub_pairer.h"

#include "app/core/async/detached.h"
#include "app/services/hub/cable_road.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QMap>
#include <QTimer>

#include <algorithm>

namespace parvolan::hub {

namespace {

// Holds the client until its goodbye has gone: letting go of the last hold on a client drops
// its connections, and with them a goodbye still on its way.
Task<void> sayGoodbye(ClientPtr client) {
    co_await client->leave();
}

// Makes the timer on first use and keeps it in the caller's slot, so later calls reuse it. The
// timer belongs to timerOwner and its callback holds the state weakly, so a waiting timer does not
// keep the hub alive, and a tick after the drop does nothing.
QTimer* periodic(Ptr s, QTimer*& slot, std::chrono::milliseconds period, void (*tick)(Ptr)) {
    if (!slot) {
        slot = new QTimer(s->timerOwner.get());
        const std::weak_ptr<HubState> weak = s;
        QObject::connect(slot, &QTimer::timeout, s->timerOwner.get(), [weak, tick] {
            if (const Ptr state = weak.lock(); state && !state->dropped)
                tick(state);
        });
    }
    // Starting a running QTimer begins its period anew. Without this check, frequent callers such
    // as sessionsChanged could push the next tick away again and again.
    if (!slot->isActive())
        slot->start(period);
    return slot;
}

// Moves a client from the live list to the front of the lost list. An older lost entry of the same
// name goes first, so the name appears there once. The client is removed without a goodbye, which
// closes it at once.
void ended(Ptr s, const SecurePeerClient* client) {
    const HubClient* entry = s->find(client);
    if (!entry)
        return;
    // A copy, because removeClient erases the entry this name lives in.
    const QString name = entry->name;
    s->lost.removeIf([&](const LostDevice& lost) { return lost.name == name; });
    const QUrl base = client->base();
    s->lost.prepend({name, HubState::idOf(*client), client->fingerprint(), base.host(), base.port()});
    removeClient(s, client, false);
}

// Counts a failed poll. The first miss changes nothing visible; the second marks the device as
// reconnecting and starts the clock in downSince. With lostAfter at 60 seconds, a device marked at
// second 10 is given up at the first failed poll from second 70 on, not by a timer of its own.
void unanswered(Ptr s, const SecurePeerClient* client) {
    HubClient* entry = s->find(client);
    if (!entry)
        return;
    ++entry->misses;
    if (entry->misses >= 2 && entry->health != PeerHealth::reconnecting) {
        entry->health = PeerHealth::reconnecting;
        entry->downSince = s->now();
        s->touch();
    }
    if (entry->health == PeerHealth::reconnecting && entry->downSince &&
        entry->downSince->secsTo(s->now()) >= s->options.lostAfter.count())
        ended(s, client);
}

void answered(Ptr s, const SecurePeerClient* client) {
    HubClient* entry = s->find(client);
    if (!entry)
        return;
    // One answer clears the whole count, so only misses in a row lead to reconnecting. The
    // listener and the log hear of a return only if the device had been marked; a single miss
    // passes silently.
    entry->misses = 0;
    entry->downSince.reset();
    if (entry->health == PeerHealth::reconnecting) {
        entry->health = PeerHealth::online;
        LoggingService::info(QStringLiteral("%1 is back").arg(entry->name), kTag);
        if (s->onBack)
            s->onBack(entry->name);
        s->touch();
    }
}

// What a device asked of this one through its events goes to whoever took its kind.
void handleEvent(const HubState& s, const HubClient& entry, const QJsonObject& event) {
    const QJsonValue kindValue = event.value(QStringLiteral("kind"));
    // An event without a kind asks for a preview; one whose kind is not a word is of no kind
    // anyone takes.
    const std::optional<QString> kind = kindValue.isUndefined() ? std::optional(QString())
                                        : kindValue.isString()   ? std::optional(kindValue.toString())
                                                                 : std::nullopt;
    const auto taker = kind ? s.eventTakers.constFind(*kind) : s.eventTakers.constEnd();
    if (taker == s.eventTakers.constEnd()) {
        LoggingService::debug(QStringLiteral("An event from %1 was ignored: nothing here takes its kind").arg(entry.name),
                              kTag);
        return;
    }
    // The taker is copied out of the map before the call, so the function being run stays alive
    // even if the call changes eventTakers. What it throws is logged and does not stop the events
    // after it.
    const PolledEventTaker take = *taker;
    try {
        take(PolledEvent{entry.client, entry.name, event});
    } catch (...) {
        LoggingService::warning(QStringLiteral("An event from %1 failed").arg(entry.name), kTag,
                                std::current_exception());
    }
}

Task<void> pollClient(Ptr s, ClientPtr client) {
    std::exception_ptr failure;
    QList<QJsonObject> events;
    // The road and its generation are noted before the request leaves. Only if both are unchanged
    // after the answer can the answer be credited to that cable; a cable that was swapped or came
    // back in between proves nothing.
    const std::optional<QUrl> cable = client->cableRoad();
    const int generation = client->roadGeneration();
    try {
        // A named query: GCC 12 destroys a braced temporary inside co_await twice.
        const QUrlQuery none;
        const QJsonObject answer = co_await client->json(QStringLiteral("/viewer-events"), std::nullopt, none,
                                                         std::chrono::milliseconds(6'000));
        for (const QJsonValue& event : answer.value(QStringLiteral("events")).toArray())
            if (event.isObject())
                events.append(event.toObject());
    } catch (...) {
        // The failure is kept and sorted out below, so the check for a dropped hub comes first for
        // answers and failures alike.
        failure = std::current_exception();
    }
    if (s->dropped)
        co_return;
    if (!failure) {
        answered(s, client.get());
        // The answer came over the cable road with the pinned certificate, on no other road.
        if (cable && client->cableRoad() == cable && client->roadGeneration() == generation)
            proveCable(s, client, *cable);
        // The entry is looked up again for each event, because handling one event may remove the
        // client. The events left after that are then skipped.
        for (const QJsonObject& event : events)
            if (const HubClient* entry = s->find(client.get()))
                handleEvent(*s, *entry, event);
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const PeerAccessException&) {
            // A refusal of access is final, so the device moves to the lost list at once. Other
            // failures may pass, so they only count as misses.
            ended(s, client.get());
        } catch (...) {
            unanswered(s, client.get());
        }
    }
    if (HubClient* entry = s->find(client.get()))
        entry->polling = false;
}

// Starts one request per client without waiting for the answers, so a slow device does not hold up
// the others. The polling flag is set before the start and cleared by pollClient; without it, a
// request that outlasts the poll period would be joined by a second one and misses would be
// counted twice as fast.
void poll(Ptr s) {
    rideCables(s);
    for (const ClientPtr& client : s->clientList()) {
        HubClient* entry = s->find(client.get());
        if (!entry || entry->polling)
            continue;
        entry->polling = true;
        startDetached(pollClient(s, client), kTag);
    }
}

void awayTick(Ptr s);

// Keeps the away set and its timer in step with the server's sessions. Tokens whose session has
// ended leave the set, and the timer runs only while there is a session to watch. A stopped server
// counts as having no sessions, which empties the set.
void watchAway(Ptr s) {
    const QStringList tokens = s->serverRunning() ? s->server->sessions().tokens() : QStringList();
    const QSet<QString> held(tokens.begin(), tokens.end());
    s->away.intersect(held);
    if (held.isEmpty()) {
        if (s->awayTimer)
            s->awayTimer->stop();
        return;
    }
    periodic(s, s->awayTimer, s->options.awayPeriod, awayTick);
}

void awayTick(Ptr s) {
    if (!s->serverRunning()) {
        watchAway(s);
        return;
    }
    // Expired sessions go first, so they are not marked away just before they vanish.
    s->server->pruneExpired();
    bool changed = false;
    const QDateTime now = s->server->now();
    for (const QString& token : s->server->sessions().tokens()) {
        const PeerSession* session = s->server->sessions().find(token);
        if (!session)
            continue;
        // The comparison is strict and in milliseconds: with awayAfter at 30, a session last heard
        // 30000 ms ago is still present and one at 30001 ms is away. The time comes from the
        // server's clock, not the hub's.
        const bool stale = session->lastRequest.msecsTo(now) > qint64(s->options.awayAfter.count()) * 1000;
        if (stale && !s->away.contains(token)) {
            s->away.insert(token);
            changed = true;
        } else if (!stale && s->away.contains(token)) {
            s->away.remove(token);
            LoggingService::info(QStringLiteral("%1 is back").arg(session->name), kTag);
            if (s->onBack)
                s->onBack(session->name);
            changed = true;
        }
    }
    if (changed)
        s->touch();
    // Pruning may have removed the last session; watchAway then clears what is left and stops the
    // timer.
    if (s->server->sessions().isEmpty())
        watchAway(s);
}

std::optional<QString> fingerprintOf(const ConnectedDevice& row) {
    if (!row.client)
        return std::nullopt;
    return row.client->fingerprint().toLower();
}

// Whether the session comes from the device behind the row's client.
bool belongsToClient(const HubState& s, const ConnectedDevice& row, const PeerSession& session) {
    if (!row.client)
        return false;
    // Three signs are tried in turn: the same address as the client's current base, a cable that
    // leads to the client's fingerprint, and last a stored proof. A row without a client matches
    // nothing here.
    if (session.address == row.client->base().host())
        return true;
    if (cabledFrom(s, session, row.client->fingerprint()))
        return true;
    if (!session.deviceId)
        return false;
    // The proof is kept under the device id and the address together. An id the session merely
    // states is not enough: it must have been tied to this client's fingerprint at this very
    // address.
    const QString proven = s.proofs.value(*session.deviceId + QLatin1Char('|') + session.address);
    return !proven.isEmpty() && proven == row.client->fingerprint().toLower();
}

} // namespace

// Gives a session row a stable key that does not carry the token itself: the prefix and the first
// 16 hex digits, or 64 bits, of the token's SHA-256. The same token gives the same key on every
// listing.
QString sessionRowKey(const QString& sessionKey) {
    const QByteArray digest = QCryptographicHash::hash(sessionKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("session:") + QString::fromLatin1(digest.left(16));
}

// Adds a client or, if this very client is already listed, only renames it. Afterwards it makes
// sure the poll timer runs and polls at once, so the first answer does not wait a full period.
void addClient(Ptr s, ClientPtr client, QString name) {
    if (!client)
        return;
    const QString fingerprint = client->fingerprint().toLower();
    // A fingerprint stands for one device, so a new link replaces an older one to the same device,
    // and the older client is told goodbye.
    for (const ClientPtr& other : s->clientList())
        if (other != client && other->fingerprint().toLower() == fingerprint)
            removeClient(s, other.get(), true);
    if (HubClient* entry = s->find(client.get())) {
        entry->name = std::move(name);
    } else {
        HubClient added;
        added.client = client;
        added.name = std::move(name);
        s->clients.append(std::move(added));
    }
    const std::weak_ptr<HubState> weak = s;
    const SecurePeerClient* const raw = client.get();
    client->setOnAccessChanged([weak] {
        if (const Ptr state = weak.lock(); state && !state->dropped)
            state->touch();
    });
    // The callback is stored in the client, so it carries a raw pointer; a shared one would make
    // the client hold itself. The pointer is used only after find shows that the client is still
    // listed, and so still held by its entry.
    client->setOnFeaturesChanged([weak, raw] {
        const Ptr state = weak.lock();
        if (!state || state->dropped || !state->find(raw))
            return;
        rememberFeatures(*state, *raw);
        state->touch();
    });
    QObject::connect(client.get(), &SecurePeerClient::roadChanges, s->timerOwner.get(), [weak] {
        if (const Ptr state = weak.lock(); state && !state->dropped)
            state->touch();
    });
    s->cableListening = true;
    rideCables(s);
    s->touch();
    periodic(s, s->pollTimer, s->options.pollPeriod, poll);
    poll(s);
}

// Takes a client off the list and unhooks it from the hub. With tell set, the goodbye is sent in
// the background; without it the connection is closed right away. Removing a client that is not
// listed does nothing, so repeated calls are harmless.
void removeClient(Ptr s, const SecurePeerClient* client, bool tell) {
    const auto at = std::find_if(s->clients.begin(), s->clients.end(),
                                 [client](const HubClient& entry) { return entry.client.get() == client; });
    if (at == s->clients.end())
        return;
    // This hold keeps the client alive once the entry is erased, which the steps below rely on.
    // The entry goes first, so whatever they call no longer finds the client in the list.
    const ClientPtr removed = at->client;
    s->clients.erase(at);
    s->pairedBack.remove(removed->fingerprint().toLower());
    if (s->pairer)
        s->pairer->linkEnded(removed.get());
    QObject::disconnect(removed.get(), nullptr, s->timerOwner.get(), nullptr);
    removed->setOnAccessChanged({});
    removed->setOnFeaturesChanged({});
    const QString id = HubState::idOf(*removed);
    for (const std::shared_ptr<PeerFeature>& feature : features(*s))
        feature->linkGone(id);
    if (tell) {
        s->holdPassing(removed);
        startDetached(sayGoodbye(removed), kTag);
    } else {
        removed->close();
    }
    s->touch();
    if (s->clients.isEmpty() && s->pollTimer)
        s->pollTimer->stop();
}

// Polls one client now instead of at the next tick. It shares the polling flag with poll, so it
// does nothing while a request is under way, and a failure counts as a miss like any other.
void retryNow(Ptr s, const SecurePeerClient* client) {
    HubClient* entry = s->find(client);
    if (!entry || entry->polling)
        return;
    entry->polling = true;
    startDetached(pollClient(s, entry->client), kTag);
}

void rememberFeatures(HubState& s, const SecurePeerClient& client) {
    if (HubClient* entry = s.find(&client))
        entry->remembered = std::make_pair(client.peerFeatures(), client.peerPlatform());
}

Task<void> rememberClient(Ptr s, ClientPtr client, QString name) {
    QString id = HubState::idOf(*client);
    const QString fingerprint = client->fingerprint().toLower();
    // The id is already remembered with another certificate, so this is treated as a different
    // device. It is stored under the first 32 characters of its own fingerprint, which leaves the
    // older record untouched.
    if (const std::optional<KnownDevice> known = s->known.byId(id); known && known->fp && *known->fp != fingerprint)
        id = fingerprint.left(32);
    KnownDevice device;
    device.id = id;
    device.name = name;
    device.last = s->now();
    device.fp = fingerprint;
    if (baseIsCable(*s, *client)) {
        // The cable port lasts only while the cable is in: the device keeps the network address
        // it was last remembered with, if any.
        if (const std::optional<KnownDevice> known = s->known.byId(id)) {
            device.address = known->address;
            device.port = known->port;
        }
    } else {
        device.address = client->base().host();
        device.port = client->base().port();
    }
    co_await s->known.remember(device);
    if (s->dropped)
        co_return;
    s->lost.removeIf([&](const LostDevice& lost) {
        return lost.fingerprint.toLower() == fingerprint || lost.name == name;
    });
    s->touch();
}

void sessionsChanged(Ptr s) {
    if (!s->serverRunning())
        return;
    const PeerSessions& sessions = s->server->sessions();
    for (const QString& token : sessions.tokens()) {
        const PeerSession* session = sessions.find(token);
        // Each session is considered once, and one without a device id cannot be remembered. The
        // token is marked before the lookup, so later changes to the same session do not start
        // another save.
        if (!session || !session->deviceId || s->seenSessions.contains(token))
            continue;
        s->seenSessions.insert(token);
        const std::optional<KnownDevice> known = s->known.byId(session->deviceId);
        // A record with a fingerprint came from a pairing with more proof; the one built here has
        // none and must not replace it.
        if (known && known->fp)
            continue;
        KnownDevice device;
        device.id = *session->deviceId;
        device.name = session->name;
        device.last = s->now();
        device.address = session->address;
        startDetached(s->known.remember(device), kTag);
    }
    const QStringList tokens = sessions.tokens();
    // Tokens of ended sessions are dropped, so the set does not grow for as long as the hub runs.
    s->seenSessions.intersect(QSet<QString>(tokens.begin(), tokens.end()));
    watchAway(s);
    s->touch();
}

// Builds one row per device. Clients come first, then each session either joins the row of its
// device or gets a row of its own. byKey maps a key to a position in rows and holds only until the
// sort at the end.
QList<ConnectedDevice> devices(const HubState& s) {
    QList<ConnectedDevice> rows;
    QHash<QString, qsizetype> byKey;
    for (const HubClient& entry : s.clients) {
        ConnectedDevice row;
        const std::optional<QString>& id = entry.client->peerId();
        // The first client with a given peer id takes the id as its key; a second one with the
        // same id, or one without an id, is keyed by its fingerprint, so neither hides the other.
        row.key = id && !byKey.contains(*id) ? *id : QStringLiteral("fp:") + entry.client->fingerprint();
        row.name = entry.name;
        row.cabled = entry.client->cableRoad().has_value();
        row.direct = entry.client->directRoad().has_value();
        if (entry.remembered) {
            row.features = entry.remembered->first;
            row.platform = entry.remembered->second;
        }
        row.client = entry.client;
        row.health = entry.health;
        byKey.insert(row.key, rows.size());
        rows.append(row);
    }
    if (s.serverRunning()) {
        const PeerSessions& sessions = s.server->sessions();
        for (const QString& token : sessions.tokens()) {
            const PeerSession* session = sessions.find(token);
            if (!session)
                continue;
            QString key;
            if (session->deviceId) {
                key = *session->deviceId;
            } else {
                // Without a device id only the name is left to go by. It is used only when exactly
                // one row fits: one with a client of unknown peer id and no session yet. With two
                // rows of the same name the session stands alone.
                QList<qsizetype> named;
                for (qsizetype i = 0; i < rows.size(); ++i)
                    if (rows[i].name == session->name && !rows[i].session && rows[i].client &&
                        !rows[i].client->peerId())
                        named.append(i);
                key = named.size() == 1 ? rows[named.first()].key : sessionRowKey(token);
            }
            qsizetype existing = byKey.value(key, -1);
            // An equal key is only a hint, since the id or name is what the session says of
            // itself. If sameDevice does not bear it out, the session gets its own row and its
            // rights are not shown under another device.
            if (existing >= 0 && !sameDevice(s, rows[existing], *session)) {
                key = sessionRowKey(token);
                existing = -1;
            }
            ConnectedDevice row;
            if (existing >= 0)
                row = rows[existing];
            else
                row.name = session->name;
            row.key = key;
            row.sessionKey = token;
            row.session = *session;
            row.away = s.away.contains(token);
            row.cabled = row.cabled || (s.cables && s.cables->hasDevice(session->deviceId));
            if (!row.platform)
                row.platform = session->platform;
            // Features add up: a joined row keeps what the client remembered and gains what the
            // session has.
            row.features.unite(session->features);
            if (existing >= 0) {
                rows[existing] = row;
            } else {
                byKey.insert(key, rows.size());
                rows.append(row);
            }
        }
    }
    // The sort ignores case and is stable, so of two equal names the row of a client stays ahead
    // of one made from a session alone.
    std::stable_sort(rows.begin(), rows.end(), [](const ConnectedDevice& a, const ConnectedDevice& b) {
        return a.name.toLower() < b.name.toLower();
    });
    return rows;
}

// A row that already has a session accepts another from the same address. From a different
// address, both sessions must belong to the row's client, so a row without a client refuses it.
bool sameDevice(const HubState& s, const ConnectedDevice& row, const PeerSession& session) {
    if (row.session) {
        if (row.session->address == session.address)
            return true;
        return belongsToClient(s, row, *row.session) && belongsToClient(s, row, session);
    }
    return belongsToClient(s, row, session);
}

namespace {

// The owner takes back the session's access: its features hear it first, then the session ends.
void revoke(const Ptr& s, const QString& token) {
    for (const std::shared_ptr<PeerFeature>& feature : features(*s))
        feature->accessRevoked(token);
    s->server->revoke(token);
}

} // namespace

// Ends a device in both directions: every client with its fingerprint and the sessions it holds
// here. The row is a snapshot from devices(), so the current clients and sessions are looked up
// anew.
void disconnect(Ptr s, const ConnectedDevice& device) {
    // Fingerprint and device id both go into autoSkip before anything ends, so the entry is
    // already there for whatever reacts to the ending.
    if (const std::optional<QString> fingerprint = fingerprintOf(device))
        s->autoSkip.insert(*fingerprint);
    if (device.session && device.session->deviceId)
        s->autoSkip.insert(*device.session->deviceId);
    if (device.client) {
        const QString fingerprint = device.client->fingerprint().toLower();
        for (const ClientPtr& client : s->clientList()) {
            if (client->fingerprint().toLower() != fingerprint)
                continue;
            // The device loses the view of this one that came with the link, too.
            if (s->pairer)
                s->pairer->disconnected(client.get());
            removeClient(s, client.get(), true);
        }
    }
    if (device.sessionKey && s->server)
        revoke(s, *device.sessionKey);
    // A row shows one token, but the device may hold several sessions. Others with the same id end
    // too, if they share the address or sameDevice ties them to the row; an equal id alone does
    // not suffice.
    if (device.session && device.session->deviceId && s->server) {
        const PeerSessions& sessions = s->server->sessions();
        const QStringList tokens = sessions.tokens();
        for (const QString& token : tokens) {
            const PeerSession* other = s->server->sessions().find(token);
            if (!other || other->deviceId != device.session->deviceId)
                continue;
            if (other->address == device.session->address || sameDevice(*s, device, *other))
                revoke(s, token);
        }
    }
    s->lost.removeIf([&](const LostDevice& lost) { return lost.name == device.name; });
    s->touch();
}

// Rows go first, so clients get their goodbye. The second pass ends the sessions that are still
// there, such as one whose token was replaced in its row by a later session.
void endAll(Ptr s) {
    for (const ConnectedDevice& device : devices(*s))
        disconnect(s, device);
    if (s->server) {
        const QStringList tokens = s->server->sessions().tokens();
        for (const QString& token : tokens)
            revoke(s, token);
    }
    s->lost.clear();
    s->touch();
}

Task<void> leaveAll(Ptr s, std::chrono::milliseconds settle) {
    const QList<std::shared_ptr<PeerFeature>> leaving = features(*s);
    for (const std::shared_ptr<PeerFeature>& feature : leaving) {
        try {
            co_await feature->exit();
        } catch (...) {
            LoggingService::warning(QStringLiteral("A feature's last step failed"), kTag, std::current_exception());
        }
    }
    // With no device there is nobody to say goodbye to, so the wait below is skipped.
    if (s->dropped || devices(*s).isEmpty())
        co_return;
    endAll(s);
    // endAll only starts the goodbyes; this pause gives them time to leave before the caller goes
    // on to shut down.
    co_await QCoro::sleepFor(settle);
}

} // namespace parvolan::hub
