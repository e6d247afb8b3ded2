#include "app/services/peer/common/web_socket_channel.h"

#include <QPointer>
#include <QWebSocket>

namespace parvolan {

namespace {

// How long a closed socket may take to say its last words before it is cut.
constexpr std::chrono::milliseconds kCloseWait{5'000};

// The socket may still be inside one of its own signals when the channel goes, and what was
// last written (a closing message, the close frame) is still in its buffer: it goes once the
// other side has answered the close, or is cut after a while.
void retire(QWebSocket* socket) {
    socket->disconnect();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseWait, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace

WebSocketChannel::WebSocketChannel(QWebSocket* socket, std::chrono::milliseconds pingPeriod, Early early)
    : m_socket(socket, &retire)
    , m_early(std::move(early))
    , m_holding(!m_early.empty()) {
    socket->setParent(nullptr);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMessageLimit));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMessageLimit));
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { receive(text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) { receive(bytes); });
    if (m_holding)
        QMetaObject::invokeMethod(this, &WebSocketChannel::handOnEarly, Qt::QueuedConnection);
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

qint64 WebSocketChannel::backlog() const {
    return m_closed ? 0 : m_socket->bytesToWrite();
}

void WebSocketChannel::close() {
    if (m_closed)
        return;
    m_socket->close();
    finish();
}

void WebSocketChannel::receive(std::variant<QString, QByteArray> message) {
    if (m_holding) {
        m_early.push_back(std::move(message));
        return;
    }
    if (const auto* text = std::get_if<QString>(&message))
        emit textReceived(*text);
    else
        emit bytesReceived(std::get<QByteArray>(message));
}

void WebSocketChannel::handOnEarly() {
    // A listener may drop the channel in the middle.
    const QPointer<WebSocketChannel> alive(this);
    while (alive && !m_early.empty()) {
        const std::variant<QString, QByteArray> message = std::move(m_early.front());
        m_early.pop_front();
        if (const auto* text = std::get_if<QString>(&message))
            emit textReceived(*text);
        else
            emit bytesReceived(std::get<QByteArray>(message));
    }
    if (alive)
        m_holding = false;
}

void WebSocketChannel::finish() {
    if (m_closed)
        return;
    // What arrived before the end is still heard before it.
    if (m_holding) {
        const QPointer<WebSocketChannel> alive(this);
        handOnEarly();
        if (!alive)
            return;
    }
    m_closed = true;
    m_ping.stop();
    emit ended();
}

} // namespace parvolan
