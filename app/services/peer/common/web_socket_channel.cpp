#include "app/services/peer/common/web_socket_channel.h"

#include <QWebSocket>

namespace parvolan {

namespace {
// The socket may still be inside one of its own signals when the channel goes.
void deleteLaterSocket(QWebSocket* socket) {
    socket->disconnect();
    socket->deleteLater();
}
} // namespace

WebSocketChannel::WebSocketChannel(QWebSocket* socket, std::chrono::milliseconds pingPeriod)
    : m_socket(socket, &deleteLaterSocket) {
    socket->setParent(nullptr);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMessageLimit));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMessageLimit));
    connect(socket, &QWebSocket::textMessageReceived, this, &MessageChannel::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &MessageChannel::bytesReceived);
    connect(socket, &QWebSocket::pong, this, [this] { ++m_pongs; });
    connect(socket, &QWebSocket::disconnected, this, &WebSocketChannel::finish);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WebSocketChannel::finish);
    connect(&m_ping, &QTimer::timeout, this, [this] {
        if (!m_closed)
            m_socket->ping();
    });
    m_ping.start(pingPeriod);
    if (socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &WebSocketChannel::finish, Qt::QueuedConnection);
}

WebSocketChannel::~WebSocketChannel() {
    if (!m_closed)
        m_socket->abort();
}

bool WebSocketChannel::sendText(const QString& text) {
    if (m_closed)
        return false;
    m_socket->sendTextMessage(text);
    return m_socket->isValid();
}

bool WebSocketChannel::sendBytes(const QByteArray& bytes) {
    if (m_closed)
        return false;
    m_socket->sendBinaryMessage(bytes);
    return m_socket->isValid();
}

void WebSocketChannel::close() {
    if (m_closed)
        return;
    m_socket->close();
    finish();
}

void WebSocketChannel::finish() {
    if (m_closed)
        return;
    m_closed = true;
    m_ping.stop();
    emit ended();
}

} // namespace parvolan
