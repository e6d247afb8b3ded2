/*
 * Pools idle TLS connections of two kinds, Qt sockets and channel links, in one list ordered from
 * oldest to newest. Keeping one makes the pool its parent and ties its signals to dropping it,
 * while taking one undoes both before the caller gets it. A single timer and a sweep at the start
 * of each take remove those that waited too long.
 */
#include "app/core/http/direct_connections.h"

#include "app/core/http/channel_link.h"

#include "app/core/time/steady_clock.h"

#include <QSslSocket>

#include <algorithm>

namespace parvolan::http {

DirectConnections::DirectConnections(std::function<qint64()> nowMs) : m_nowMs(std::move(nowMs)) {
    m_sweeper.setSingleShot(true);
    connect(&m_sweeper, &QTimer::timeout, this, &DirectConnections::sweep);
}

qint64 DirectConnections::now() const {
    if (m_nowMs)
        return m_nowMs();
    return steadyMilliseconds();
}

QObject* DirectConnections::takeKept(const QString& host, quint16 port, bool channel) {
    sweep();
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        QObject* link = it->link;
        // The kind must match as well as the place: the callers' static_casts rely on it.
        if (it->host != host || it->port != port || (qobject_cast<ChannelLink*>(link) != nullptr) != channel)
            continue;
        m_idle.erase(it);
        // What arrives from here on is the taker's answer, no longer a reason to drop the
        // connection.
        link->disconnect(this);
        link->setParent(nullptr);
        return link;
    }
    return nullptr;
}

QSslSocket* DirectConnections::take(const QString& host, quint16 port) {
    auto* socket = static_cast<QSslSocket*>(takeKept(host, port, false));
    // A match that fails this check is deleted and null returned, without trying another kept
    // connection.
    if (socket && (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)) {
        socket->deleteLater();
        return nullptr;
    }
    return socket;
}

ChannelLink* DirectConnections::takeChannel(const QString& host, quint16 port) {
    auto* link = static_cast<ChannelLink*>(takeKept(host, port, true));
    if (link && !link->idle()) {
        link->deleteLater();
        return nullptr;
    }
    return link;
}

void DirectConnections::keep(QSslSocket* socket) {
    // Anything said while no request is under way belongs to none: the connection goes.
    const auto unusable = [this, socket] { drop(socket); };
    connect(socket, &QSslSocket::readyRead, this, unusable);
    connect(socket, &QSslSocket::disconnected, this, unusable);
    connect(socket, &QSslSocket::errorOccurred, this, unusable);
    // peerName is the name given when connecting, not the address, so it matches the host a later
    // take asks for.
    held(socket, socket->peerName(), socket->peerPort());
}

void DirectConnections::keep(ChannelLink* link) {
    const auto unusable = [this, link] { drop(link); };
    connect(link, &ChannelLink::readyRead, this, unusable);
    connect(link, &ChannelLink::ended, this, unusable);
    held(link, link->host(), link->port());
}

void DirectConnections::held(QObject* link, const QString& host, quint16 port) {
    link->setParent(this);
    m_idle.push_back({link, host, port, now()});
    // New entries go to the back, so the front is the oldest: with kMost at 2, a third pushes out
    // the first.
    while (int(m_idle.size()) > kMost)
        drop(m_idle.front().link);
    if (!m_sweeper.isActive())
        m_sweeper.start(kIdle + std::chrono::milliseconds(50));
}

void DirectConnections::drop(QObject* link) {
    // A link already lent or dropped is not found, and is left alone.
    const auto it = std::find_if(m_idle.begin(), m_idle.end(), [link](const Idle& idle) { return idle.link == link; });
    if (it == m_idle.end())
        return;
    m_idle.erase(it);
    link->disconnect(this);
    // Possibly inside one of the connection's own signals: deleted once it has returned.
    link->deleteLater();
}

void DirectConnections::sweep() {
    const qint64 at = now();
    // Collected first, since drop erases from m_idle and would invalidate the loop over it.
    std::vector<QObject*> stale;
    for (const Idle& idle : m_idle) {
        if (at - idle.keptAt > kIdle.count())
            stale.push_back(idle.link);
    }
    for (QObject* link : stale)
        drop(link);
    // The oldest left is swept once its time is up.
    if (!m_idle.empty() && !m_sweeper.isActive())
        m_sweeper.start(int(std::max<qint64>(0, kIdle.count() - (at - m_idle.front().keptAt)) + 50));
}

} // namespace parvolan::http
