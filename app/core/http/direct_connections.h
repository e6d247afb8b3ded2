#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

class QSslSocket;

namespace parvolan::http {
class ChannelLink;
}

namespace parvolan::http {

// Connections whose answer was read whole, kept open for the next direct request to the same
// place: a download in pieces asks for piece after piece, and a TLS handshake and a
// fresh connection's slow start for each piece cost more than the piece itself. A connection
// that closes, or says anything, while it waits is dropped, and none waits longer than kIdle.
// Only the pool's owner lends its connections, so one never carries another owner's request.
class DirectConnections : public QObject {
public:
    static constexpr std::chrono::milliseconds kIdle{5'000};
    // Idle connections kept at most; a pool's owner has one request under way at a time.
    static constexpr int kMost = 2;

    // `nowMs` reads a steady clock in milliseconds; tests pass their own.
    explicit DirectConnections(std::function<qint64()> nowMs = {});

    // An open connection to `host`:`port`, now the caller's (no parent), or null.
    QSslSocket* take(const QString& host, quint16 port);
    ChannelLink* takeChannel(const QString& host, quint16 port);
    // Keeps `socket` (encrypted, idle, nothing unread) for a later request; it becomes a child
    // of this pool.
    void keep(QSslSocket* socket);
    void keep(ChannelLink* link);
    int idle() const { return int(m_idle.size()); }

private:
    struct Idle {
        QObject* link; // a QSslSocket or a ChannelLink
        QString host;
        quint16 port;
        qint64 keptAt;
    };
    qint64 now() const;
    QObject* takeKept(const QString& host, quint16 port, bool channel);
    void held(QObject* link, const QString& host, quint16 port);
    void drop(QObject* link);
    void sweep();

    std::function<qint64()> m_nowMs;
    std::vector<Idle> m_idle;
    // One timer for every idle connection: a download in pieces keeps hundreds a second.
    QTimer m_sweeper;
};

} // namespace parvolan::http
