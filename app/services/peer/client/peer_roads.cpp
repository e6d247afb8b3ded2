// The roads to a peer: its local-network address, a cable port and its address on a phone's
// own Wi-Fi. Calls take the best road; a road that fails is dropped and the call replayed; a
// hold keeps calls waiting while the networks change under them.

#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/client/secure_peer_client_state.h"
#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include <QHostAddress>

namespace parvolan {

namespace {

// Calls avoid a failed cable road for this long.
constexpr qint64 kCableRestMs = 5'000;
// A failed direct road makes calls wait this long for the direct link to put the roads right.
constexpr std::chrono::milliseconds kDirectSettle{20'000};

// True once the road hold `event` ends.
Task<bool> holdEnded(toolkit::Completer<void> event) {
    co_await event;
    co_return true;
}

} // namespace

// The base address is the fallback: a failure never clears it, so this has an answer even when
// both other roads are gone.
QUrl SecurePeerClientState::road() const {
    if (cableRoad)
        return *cableRoad;
    if (directRoad)
        return *directRoad;
    return base;
}

// Keeps the same order of preference as road(), so the first entry is the road calls take now.
QList<QUrl> SecurePeerClientState::roads() const {
    QList<QUrl> all;
    if (cableRoad)
        all.append(*cableRoad);
    if (directRoad)
        all.append(*directRoad);
    all.append(base);
    return all;
}

// A second hold keeps the same completer, so calls already waiting stay attached, and replaces the
// deadline even with an earlier one: 20000 ms set at 1000 gives 21000, then 2000 ms set at 5000
// gives 7000.
void SecurePeerClientState::holdRoads(Milliseconds limit) {
    if (!roadHold)
        roadHold.emplace();
    roadHoldUntil = nowMs() + limit.count();
}

void SecurePeerClientState::releaseRoads() {
    // The hold leaves the state before it completes, so code run by complete() or by the signal
    // finds the roads open and may start a new hold.
    std::optional<toolkit::Completer<void>> hold = std::exchange(roadHold, std::nullopt);
    roadHoldUntil.reset();
    if (!hold)
        return;
    hold->complete();
    moved();
}

void SecurePeerClientState::moved() {
    ++roadGeneration;
    if (!closed && owner)
        emit owner->roadChanges();
}

// True tells the caller to replay the call, false that the failure stands. `generation` must be
// the one read together with the failed road.
bool SecurePeerClientState::rerouted(int generation, const QUrl& failed) {
    if (closed)
        return false;
    // Only the first failure changes the roads. If two calls from generation 4 fail on the cable,
    // the first drops it and makes 5; the second sees 5 and just replays.
    if (roadHold || roadGeneration != generation)
        return true;
    if (directRoad && failed == *directRoad) {
        directRoad.reset();
        // The hold starts before moved(), so listeners to the signal already see it.
        holdRoads(kDirectSettle);
        moved();
        return true;
    }
    if (cableRoad && failed == *cableRoad) {
        // Set before moved(), so a listener that offers the cable again at once meets the rest
        // period.
        cableFailedAt = nowMs();
        cableRoad.reset();
        moved();
        return true;
    }
    return false;
}

Task<void> SecurePeerClientState::settled(Pointer state) {
    // A later hold may move the deadline while a call waits, so the deadline is read again
    // after every wake-up.
    while (!state->dropped && state->roadHold) {
        // The deadline is set whenever a hold exists, so it can be read here without a check.
        const qint64 left = *state->roadHoldUntil - state->nowMs();
        if (left <= 0) {
            // The first waiter to find the deadline passed ends the hold for all of them.
            state->releaseRoads();
            co_return;
        }
        // A copy, because releaseRoads() takes the completer out of the state while this call
        // waits.
        const toolkit::Completer<void> hold = *state->roadHold;
        // False means the time ran out, not that the hold ended. With the deadline moved from
        // 21000 to 26000, the call wakes at 21000 and waits another 5000.
        if (co_await withDeadline(holdEnded(hold), Milliseconds(left), false))
            co_return;
    }
}

namespace peer_roads {

Task<void> settled(std::shared_ptr<SecurePeerClientState> state) {
    return SecurePeerClientState::settled(std::move(state));
}

std::pair<QUrl, int> current(const SecurePeerClientState& state) {
    return {state.road(), state.roadGeneration};
}

bool dropped(const SecurePeerClientState& state) {
    return state.dropped;
}

bool rerouted(SecurePeerClientState& state, int generation, const QUrl& road) {
    return state.rerouted(generation, road);
}

} // namespace peer_roads

const std::optional<QUrl>& SecurePeerClient::cableRoad() const { return m_state->cableRoad; }
const std::optional<QUrl>& SecurePeerClient::directRoad() const { return m_state->directRoad; }
int SecurePeerClient::roadGeneration() const { return m_state->roadGeneration; }
bool SecurePeerClient::roadsHeld() const { return m_state->roadHold.has_value(); }
std::optional<qint64> SecurePeerClient::roadHoldUntilMs() const { return m_state->roadHoldUntil; }
QUrl SecurePeerClient::road() const { return m_state->road(); }
QList<QUrl> SecurePeerClient::roads() const { return m_state->roads(); }
void SecurePeerClient::holdRoads(Milliseconds limit) { m_state->holdRoads(limit); }
void SecurePeerClient::releaseRoads() { m_state->releaseRoads(); }
bool SecurePeerClient::rerouted(int generation, const QUrl& road) { return m_state->rerouted(generation, road); }
void SecurePeerClient::setLanePorts(QSet<int> ports) { m_state->lanePorts = std::move(ports); }

void SecurePeerClient::addLanePorts(const QList<int>& ports) {
    for (const int port : ports)
        m_state->lanePorts.insert(port);
}

Task<void> SecurePeerClient::settled() {
    return SecurePeerClientState::settled(m_state);
}

void SecurePeerClient::useCable(std::optional<int> port) {
    SecurePeerClientState& state = *m_state;
    if (state.closed)
        return;
    const std::optional<QUrl> wanted =
        port ? std::optional<QUrl>(peerRoad(QStringLiteral("127.0.0.1"), *port)) : std::nullopt;
    // An unchanged road must not raise the generation, or running calls would take it for a move.
    if (wanted == state.cableRoad)
        return;
    // After a failure at 10000 a port is refused until 15000. It is not remembered, so the caller
    // has to offer it again; removing the cable is not held back.
    if (wanted && state.cableFailedAt && state.nowMs() - *state.cableFailedAt < kCableRestMs)
        return;
    state.cableRoad = wanted;
    state.moved();
}

void SecurePeerClient::useDirect(std::optional<QString> host) {
    SecurePeerClientState& state = *m_state;
    if (state.closed)
        return;
    const std::optional<QUrl> wanted = host && !host->isEmpty()
                                           ? std::optional<QUrl>(peerRoad(*host, state.base.port(443)))
                                           : std::nullopt;
    if (wanted == state.directRoad)
        return;
    // This does not end a hold: waiting calls go on only after releaseRoads() or the deadline.
    state.directRoad = wanted;
    state.moved();
}

// False covers both a refused address and one already in use.
bool SecurePeerClient::moveTo(const QString& host, int port) {
    SecurePeerClientState& state = *m_state;
    if (state.closed || host.isEmpty() || port < 1 || port > 65535)
        return false;
    QUrl next = state.base;
    next.setHost(host);
    next.setPort(port);
    if (next == state.base)
        return false;
    state.base = next;
    state.moved();
    return true;
}

Task<QJsonObject> SecurePeerClient::direct(QString action, QJsonObject extra) {
    // Replaces any "action" already in `extra`.
    extra.insert(QStringLiteral("action"), action);
    const QString path = QStringLiteral("/direct");
    return SecurePeerClientState::post(m_state, path, std::move(extra), Milliseconds(25'000));
}

} // namespace parvolan
