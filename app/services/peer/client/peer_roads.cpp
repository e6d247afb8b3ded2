// The roads to a peer: its local-network address, a cable port and its address on a phone's
// own Wi-Fi. Calls take the best road; a road that fails is dropped and the call replayed; a
// hold keeps calls waiting while the networks change under them.

#include "app/services/peer/client/secure_peer_client.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include <QHostAddress>
#include <QTimer>

namespace parvolan {

namespace {

// Calls avoid a failed cable road for this long.
constexpr qint64 kCableRestMs = 5'000;
// A failed direct road makes calls wait this long for the direct link to put the roads right.
constexpr std::chrono::milliseconds kDirectSettle{20'000};

// Completes `won` with true when `event` completes, with false when `limit` passes first.
Task<bool> completesWithin(toolkit::Completer<void> event, std::chrono::milliseconds limit) {
    toolkit::Completer<bool> won;
    startDetached([](toolkit::Completer<void> awaited, toolkit::Completer<bool> race) -> Task<void> {
        co_await awaited;
        race.complete(true);
    }(event, won), QStringLiteral("PeerRoads"));
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [won]() mutable { won.complete(false); });
    timer.start(std::max<std::chrono::milliseconds>(limit, std::chrono::milliseconds(0)));
    const bool inTime = co_await won;
    co_return inTime;
}

} // namespace

QUrl SecurePeerClient::road() const {
    if (m_cableRoad)
        return *m_cableRoad;
    if (m_directRoad)
        return *m_directRoad;
    return m_base;
}

QList<QUrl> SecurePeerClient::roads() const {
    QList<QUrl> all;
    if (m_cableRoad)
        all.append(*m_cableRoad);
    if (m_directRoad)
        all.append(*m_directRoad);
    all.append(m_base);
    return all;
}

void SecurePeerClient::useCable(std::optional<int> port) {
    if (m_closed)
        return;
    const std::optional<QUrl> wanted =
        port ? std::optional<QUrl>(peerRoad(QStringLiteral("127.0.0.1"), *port)) : std::nullopt;
    if (wanted == m_cableRoad)
        return;
    if (wanted && m_cableFailedAt && nowMs() - *m_cableFailedAt < kCableRestMs)
        return;
    m_cableRoad = wanted;
    moved();
}

void SecurePeerClient::useDirect(std::optional<QString> host) {
    if (m_closed)
        return;
    const std::optional<QUrl> wanted = host && !host->isEmpty()
                                           ? std::optional<QUrl>(peerRoad(*host, m_base.port(443)))
                                           : std::nullopt;
    if (wanted == m_directRoad)
        return;
    m_directRoad = wanted;
    moved();
}

bool SecurePeerClient::moveTo(const QString& host, int port) {
    if (m_closed || host.isEmpty() || port < 1 || port > 65535)
        return false;
    QUrl next = m_base;
    next.setHost(host);
    next.setPort(port);
    if (next == m_base)
        return false;
    m_base = next;
    moved();
    return true;
}

void SecurePeerClient::holdRoads(Milliseconds limit) {
    if (!m_roadHold)
        m_roadHold.emplace();
    m_roadHoldUntil = nowMs() + limit.count();
}

void SecurePeerClient::releaseRoads() {
    std::optional<toolkit::Completer<void>> hold = std::exchange(m_roadHold, std::nullopt);
    m_roadHoldUntil.reset();
    if (!hold)
        return;
    hold->complete();
    moved();
}

Task<void> SecurePeerClient::settled() {
    QPointer<SecurePeerClient> self(this);
    // A later hold may move the deadline while a call waits, so the deadline is read again
    // after every wake-up.
    while (self && m_roadHold) {
        const qint64 left = *m_roadHoldUntil - nowMs();
        if (left <= 0) {
            releaseRoads();
            co_return;
        }
        const toolkit::Completer<void> hold = *m_roadHold;
        if (co_await completesWithin(hold, Milliseconds(left)))
            co_return;
    }
}

void SecurePeerClient::moved() {
    ++m_roadGeneration;
    if (!m_closed)
        emit roadChanges();
}

bool SecurePeerClient::rerouted(int generation, const QUrl& failed) {
    if (m_closed)
        return false;
    if (m_roadHold || m_roadGeneration != generation)
        return true;
    if (m_directRoad && failed == *m_directRoad) {
        m_directRoad.reset();
        holdRoads(kDirectSettle);
        moved();
        return true;
    }
    if (m_cableRoad && failed == *m_cableRoad) {
        m_cableFailedAt = nowMs();
        m_cableRoad.reset();
        moved();
        return true;
    }
    return false;
}

Task<QJsonObject> SecurePeerClient::direct(QString action, QJsonObject extra) {
    extra.insert(QStringLiteral("action"), action);
    const QString path = QStringLiteral("/direct");
    QJsonObject answer = co_await post(path, extra, Milliseconds(25'000));
    co_return answer;
}

} // namespace parvolan
