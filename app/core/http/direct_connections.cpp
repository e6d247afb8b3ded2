#include "app/core/http/direct_connections.h"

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

QSslSocket* DirectConnections::take(const QString& host, quint16 port) {
    sweep();
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        QSslSocket* socket = it->socket;
        if (socket->peerName() != host || socket->peerPort() != port)
            continue;
        m_idle.erase(it);
        socket->disconnect(this);
        socket->setParent(nullptr);
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
            socket->deleteLater();
            return nullptr;
        }
        return socket;
    }
    return nullptr;
}

void DirectConnections::keep(QSslSocket* socket) {
    socket->setParent(this);
    // Anything said while no request is under way belongs to none: the connection goes.
    const auto unusable = [this, socket] { drop(socket); };
    connect(socket, &QSslSocket::readyRead, this, unusable);
    connect(socket, &QSslSocket::disconnected, this, unusable);
    connect(socket, &QSslSocket::errorOccurred, this, unusable);
    m_idle.push_back({socket, now()});
    while (int(m_idle.size()) > kMost)
        drop(m_idle.front().socket);
    if (!m_sweeper.isActive())
        m_sweeper.start(kIdle + std::chrono::milliseconds(50));
}

void DirectConnections::drop(QSslSocket* socket) {
    const auto it = std::find_if(m_idle.begin(), m_idle.end(), [socket](const Idle& idle) { return idle.socket == socket; });
    if (it == m_idle.end())
        return;
    m_idle.erase(it);
    socket->disconnect(this);
    // Possibly inside one of the socket's own signals: deleted once it has returned.
    socket->deleteLater();
}

void DirectConnections::sweep() {
    const qint64 at = now();
    std::vector<QSslSocket*> stale;
    for (const Idle& idle : m_idle) {
        if (at - idle.keptAt > kIdle.count())
            stale.push_back(idle.socket);
    }
    for (QSslSocket* socket : stale)
        drop(socket);
    // The oldest left is swept once its time is up.
    if (!m_idle.empty() && !m_sweeper.isActive())
        m_sweeper.start(int(std::max<qint64>(0, kIdle.count() - (at - m_idle.front().keptAt)) + 50));
}

} // namespace parvolan::http
