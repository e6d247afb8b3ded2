#pragma once

#include "app/services/peer/common/message_channel.h"

#include <QTimer>

#include <chrono>
#include <memory>

class QWebSocket;

namespace parvolan {

// One open web socket as a message channel. It pings the other side on a fixed period so
// that idle streams keep their path (and any NAT or firewall state on it) alive, and ends
// when the socket closes or fails.
class WebSocketChannel : public MessageChannel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPingPeriod{5'000};
    // A camera frame must fit; anything larger is a peer trying to exhaust memory.
    static constexpr qint64 kMessageLimit = 64LL * 1024 * 1024;

    // Takes `socket`, which must be connected.
    explicit WebSocketChannel(QWebSocket* socket, std::chrono::milliseconds pingPeriod = kPingPeriod);
    ~WebSocketChannel() override;

    bool sendText(const QString& text) override;
    bool sendBytes(const QByteArray& bytes) override;
    void close() override;
    bool isClosed() const override { return m_closed; }
    qint64 backlog() const override;

    // How many answers to pings arrived (what tests of the ping period watch).
    int pongs() const { return m_pongs; }

private:
    void finish();

    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> m_socket;
    QTimer m_ping;
    bool m_closed = false;
    int m_pongs = 0;
};

} // namespace parvolan
