#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace parvolan::http {

// Ends a connection whose last answer may meet a client that is still sending (a refusal in the
// middle of an upload). Closing a socket with bytes unread makes the system reset the
// connection, and a reset throws away whatever of the answer the client's system still holds
// unread: the client then sees "closed" in place of the refusal. So the answer leaves first, then
// the end of the TLS session, then the end of our half of the connection; what the client still
// sends is read and dropped until it closes, or until a bounded time or amount has passed.
//
// Only our half ends before the client's: the socket the client reads keeps both its answer and
// the end of the session, and a client that reads the answer and goes is never cut short.
class LingeringClose : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds flush{60'000}; // for the answer to leave
        std::chrono::milliseconds total{30'000}; // for the client to close, once our half ended
        std::chrono::milliseconds quiet{5'000};  // without a byte from the client
        qint64 bytes = 256LL * 1024 * 1024;      // dropped at most
    };

    // Takes `socket` over (it must still be connected) and deletes it once the connection ended.
    // The closing lives as a child of `owner` when there is one, and ends with it.
    static LingeringClose* start(QTcpSocket* socket, QObject* owner, Limits limits);
    static LingeringClose* start(QTcpSocket* socket, QObject* owner) { return start(socket, owner, Limits{}); }

    ~LingeringClose() override;

    // Cuts the connection now (the server stops).
    void end();

private:
    enum class Phase { flushing, closing, draining, ended };

    LingeringClose(QTcpSocket* socket, Limits limits, QObject* owner);
    qint64 pendingWrite() const;
    void drainSocket();
    void checkFlushed();
    void onSocketGone();
    void startDraining();
    void drainDescriptor();

    QPointer<QTcpSocket> m_socket;
    Limits m_limits;
    Phase m_phase = Phase::flushing;
    // A second number for the connection: the socket object closes its own once the end of the
    // session left, and this one keeps the connection open to read what the client still sends.
    int m_descriptor = -1;
    QSocketNotifier* m_readable = nullptr;
    QTimer m_deadline;
    QTimer m_quiet;
    qint64 m_dropped = 0;
};

} // namespace parvolan::http
