#pragma once

#include "app/services/peer/common/message_channel.h"

#include <QTimer>

#include <atomic>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

class QWebSocket;

namespace parvolan {

namespace web_socket_detail {
// Lives with the socket, on its thread: hands the binary messages no tap took on to the channel,
// through a connection Qt keeps safe while either end goes away.
class Relay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void bytes(const QByteArray& bytes);
};
} // namespace web_socket_detail

// One open web socket as a message channel. It pings the other side on a fixed period so
// that idle streams keep their path (and any NAT or firewall state on it) alive, and ends
// when the socket closes or fails.
class WebSocketChannel : public MessageChannel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPingPeriod{5'000};
    // A camera frame must fit; anything larger is a peer trying to exhaust memory.
    static constexpr qint64 kMessageLimit = 64LL * 1024 * 1024;

    // Messages the other side sent before the channel was made: a device may speak the moment
    // the socket opens, in the same read as the answer to the handshake.
    using Early = std::deque<std::variant<QString, QByteArray>>;

    // Takes `socket`, which must be connected. `early` is handed on first, once whoever holds the
    // channel has had a turn of the event loop to listen, and ahead of what arrives meanwhile.
    explicit WebSocketChannel(QWebSocket* socket, std::chrono::milliseconds pingPeriod = kPingPeriod, Early early = {});
    ~WebSocketChannel() override;

    bool sendText(const QString& text) override;
    bool sendBytes(const QByteArray& bytes) override;
    void close() override;
    bool isClosed() const override { return m_closed; }
    qint64 backlog() const override;
    // The socket goes to `thread` at the next turn of this thread's event loop; the channel's
    // signals still come on this channel's thread.
    void moveNetworkTo(QThread* thread) override;
    bool sendsFromAnyThread() const override { return true; }
    void setBytesTap(BytesTap tap) override;

    // How many answers to pings arrived (what tests of the ping period watch).
    int pongs() const { return m_pongs; }

private:
    void finish();
    // Runs `work` with the socket on the socket's thread: at once when called there, else queued
    // behind what was handed over before. False once the channel has ended.
    bool onSocket(std::function<void(QWebSocket&)> work);
    void noteBacklog();
    void receive(std::variant<QString, QByteArray> message);
    void handOnEarly();

    struct Tap {
        std::mutex lock;
        BytesTap take;
    };

    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> m_socket;
    // Read on the socket's thread, set on the channel's.
    std::shared_ptr<Tap> m_tap = std::make_shared<Tap>();
    QTimer m_ping;
    // Read on the socket's thread and by senders there; set on the channel's thread.
    std::atomic<bool> m_closed = false;
    // What the socket still has to send, kept up to date on the socket's thread.
    std::shared_ptr<std::atomic<qint64>> m_backlog = std::make_shared<std::atomic<qint64>>(0);
    int m_pongs = 0;
    // Its socket is on its way to another thread.
    bool m_moving = false;
    // While early messages wait for their turn, later ones wait behind them.
    Early m_early;
    bool m_holding = false;
};

} // namespace parvolan
