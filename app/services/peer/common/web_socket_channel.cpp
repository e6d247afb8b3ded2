#include "app/services/peer/common/web_socket_channel.h"

#include <QPointer>
#include <QThread>
#include <QWebSocket>

namespace parvolan {

namespace {

// How long a closed socket may take to say its last words before it is cut.
constexpr std::chrono::milliseconds kCloseWait{5'000};

// The socket may still be inside one of its own signals when the channel goes, and what was
// last written (a closing message, the close frame) is still in its buffer: it goes once the
// other side has answered the close, or is cut after a while.
void retire(QWebSocket* socket) {
    // A socket that works on a thread of its own is retired there, behind what was handed to it.
    if (socket->thread() != QThread::currentThread()) {
        socket->disconnect();
        QMetaObject::invokeMethod(socket, [socket] { retire(socket); }, Qt::QueuedConnection);
        return;
    }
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
    // Binary messages meet the tap where the socket works; what it leaves goes on in the order
    // the socket read it, behind and ahead of the text around it.
    auto* const relay = new web_socket_detail::Relay(socket);
    connect(socket, &QWebSocket::binaryMessageReceived, relay, [relay, tap = m_tap](const QByteArray& bytes) {
        BytesTap take;
        {
            const std::lock_guard hold(tap->lock);
            take = tap->take;
        }
        if (!take || !take(bytes))
            emit relay->bytes(bytes);
    }, Qt::DirectConnection);
    connect(relay, &web_socket_detail::Relay::bytes, this, [this](const QByteArray& bytes) { receive(bytes); });
    if (m_holding)
        QMetaObject::invokeMethod(this, &WebSocketChannel::handOnEarly, Qt::QueuedConnection);
    connect(socket, &QWebSocket::pong, this, [this] { ++m_pongs; });
    connect(socket, &QWebSocket::disconnected, this, &WebSocketChannel::finish);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WebSocketChannel::finish);
    connect(socket, &QWebSocket::bytesWritten, socket, [socket, backlog = m_backlog] {
        backlog->store(socket->bytesToWrite());
    });
    connect(&m_ping, &QTimer::timeout, this, [this] { onSocket([](QWebSocket& s) { s.ping(); }); });
    m_ping.start(pingPeriod);
    if (socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &WebSocketChannel::finish, Qt::QueuedConnection);
}

WebSocketChannel::~WebSocketChannel() {
    onSocket([](QWebSocket& s) { s.abort(); });
}

bool WebSocketChannel::onSocket(std::function<void(QWebSocket&)> work) {
    if (m_closed)
        return false;
    QWebSocket* const socket = m_socket.get();
    if (socket->thread() == QThread::currentThread()) {
        work(*socket);
        m_backlog->store(socket->bytesToWrite());
        return socket->isValid();
    }
    // Queued on the socket itself: the socket is retired on its thread only after this has run.
    QMetaObject::invokeMethod(
        socket,
        [socket, work = std::move(work), backlog = m_backlog] {
            work(*socket);
            backlog->store(socket->bytesToWrite());
        },
        Qt::QueuedConnection);
    return true;
}

bool WebSocketChannel::sendText(const QString& text) {
    return onSocket([text](QWebSocket& s) { s.sendTextMessage(text); });
}

bool WebSocketChannel::sendBytes(const QByteArray& bytes) {
    return onSocket([bytes](QWebSocket& s) { s.sendBinaryMessage(bytes); });
}

qint64 WebSocketChannel::backlog() const {
    if (m_closed)
        return 0;
    if (m_socket->thread() == QThread::currentThread())
        return m_socket->bytesToWrite();
    return m_backlog->load();
}

void WebSocketChannel::moveNetworkTo(QThread* thread) {
    if (m_closed || !thread || m_moving)
        return;
    m_moving = true;
    // On a turn of its own: this may be asked from inside one of the socket's own signals, and a
    // socket must not change threads under its own feet. Until then it sends from here.
    const QPointer<WebSocketChannel> alive(this);
    QMetaObject::invokeMethod(
        this,
        [alive, thread] {
            if (alive && !alive->m_closed && alive->m_socket->thread() == QThread::currentThread())
                alive->m_socket->moveToThread(thread);
        },
        Qt::QueuedConnection);
}

void WebSocketChannel::setBytesTap(BytesTap tap) {
    const std::lock_guard hold(m_tap->lock);
    m_tap->take = std::move(tap);
}

void WebSocketChannel::close() {
    if (m_closed)
        return;
    onSocket([](QWebSocket& s) { s.close(); });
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
