#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace parvolan::test {

// A plain TCP relay in front of a server on loopback: one more road to it. Once armed, it breaks
// the next `cuts` connections that carry more than `after` further bytes towards the client (a
// lane's connection that dies mid-piece); `cutAll` breaks every connection open now (a road
// that goes down).
class CuttingRelay : public QObject {
public:
    explicit CuttingRelay(quint16 target, QHostAddress host = QHostAddress::LocalHost)
        : m_target(target)
        , m_host(std::move(host)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* inner = m_server.nextPendingConnection())
                relay(inner);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void arm(int cuts, qint64 after) {
        m_cutsLeft = cuts;
        m_after = after;
        m_armedAt.clear();
    }
    int cutsMade() const { return m_cutsMade; }
    void cutAll() {
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_open, {})) {
            if (socket)
                socket->abort();
        }
    }
    // How many connections came through the relay.
    qint64 connections() const { return m_next; }

private:
    void relay(QTcpSocket* inner) {
        auto* outer = new QTcpSocket(inner);
        outer->connectToHost(m_host, m_target);
        const qint64 id = m_next++;
        m_open.append(inner);
        m_open.append(outer);
        connect(inner, &QTcpSocket::readyRead, outer, [inner, outer] { outer->write(inner->readAll()); });
        connect(outer, &QTcpSocket::readyRead, inner, [this, inner, outer, id] {
            const QByteArray bytes = outer->readAll();
            m_carried[id] += bytes.size();
            if (m_cutsLeft > 0 && !m_armedAt.contains(id))
                m_armedAt[id] = m_carried[id];
            if (m_cutsLeft > 0 && m_carried[id] - m_armedAt[id] > m_after) {
                --m_cutsLeft;
                ++m_cutsMade;
                inner->abort();
                outer->abort();
                return;
            }
            inner->write(bytes);
        });
        connect(inner, &QTcpSocket::disconnected, outer, [outer] { outer->disconnectFromHost(); });
        connect(outer, &QTcpSocket::disconnected, inner, [inner] { inner->disconnectFromHost(); });
        connect(inner, &QTcpSocket::disconnected, inner, &QObject::deleteLater);
        connect(inner, &QTcpSocket::errorOccurred, inner, [inner] { inner->deleteLater(); });
    }

    QTcpServer m_server;
    quint16 m_target;
    QHostAddress m_host;
    qint64 m_next = 0;
    QHash<qint64, qint64> m_carried;
    QHash<qint64, qint64> m_armedAt;
    int m_cutsLeft = 0;
    qint64 m_after = 0;
    int m_cutsMade = 0;
    QList<QPointer<QTcpSocket>> m_open;
};

} // namespace parvolan::test
