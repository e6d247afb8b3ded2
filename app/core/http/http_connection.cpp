#include "app/core/http/http_connection.h"
#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include "app/core/http/http_sendfile.h"
#include "app/core/http/http_server.h"
#include "app/core/http/lingering_close.h"
#include "app/core/http/posted_wake.h"
#include "app/core/http/secure_transport.h"
#include "app/core/log/logging_service.h"
#include "toolkit/completer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace parvolan::http {

namespace {

const QString kConnectionTag = QStringLiteral("HttpConnection");

// The socket keeps at most this much unread; beyond it TCP itself slows the client down.
constexpr qint64 kReadBuffer = 256 * 1024;
// Answers go to the socket a slice at a time, and a write waits while more than the high-water
// mark is queued. Both stay small on purpose: a TLS socket encrypts everything queued since the
// last event-loop turn in one go, through scratch buffers as large as that queue. Large scratch
// buffers come from fresh pages every time (the allocator hands them back to the system), and
// faulting those pages in costs several times more than the encryption itself. With a few small
// slices per turn the buffers are reused, and the kernel's socket buffer still keeps the line busy.
constexpr qint64 kWriteSlice = 16 * 1024;
constexpr qint64 kWriteHighWater = 32 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

Connection::Connection(Server* server, QTcpSocket* socket, std::unique_ptr<SecureTransport> secure)
    : m_server(server)
    , m_socket(socket)
    , m_peer(socket->peerAddress())
    , m_transport(std::move(secure))
    , m_secure(m_transport != nullptr) {
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBuffer);
    if (server)
        connect(server, &Server::stopping, m_socket, &QTcpSocket::abort);
}

Connection::~Connection() = default;

bool Connection::isOpen() const {
    // A socket lent to a sending thread is not read from here; it reports its end when it returns.
    if (m_lent)
        return !m_detached && !m_finished;
    return !m_detached && !m_finished && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Connection::start() {
    startDetached(run(), QStringLiteral("http"));
}

void Connection::trust() {
    if (m_trusted)
        return;
    m_trusted = true;
    if (m_server)
        m_server->trust(m_peer);
}

void Connection::finish() {
    if (m_finished)
        return;
    m_finished = true;
    if (m_server)
        m_server->release(m_peer, m_trusted);
    if (!m_detached) {
        m_socket->disconnect(this);
        if (m_socket->state() == QAbstractSocket::ConnectedState && (pendingWrite() > 0 || !m_bodyDone)) {
            // The answer may still be leaving, or the client still sending a body nobody reads:
            // closing now would reset the connection and could destroy the answer unread.
            LingeringClose::Limits limits;
            if (m_server)
                limits.flush = m_server->options().writeTimeout;
            QTcpSocket* socket = m_socket;
            if (m_server)
                disconnect(m_server, &Server::stopping, socket, nullptr);
            LingeringClose* closing = LingeringClose::start(socket, m_server, limits);
            if (m_server)
                connect(m_server, &Server::stopping, closing, &LingeringClose::end);
        } else {
            m_socket->abort();
        }
    }
    deleteLater();
}

qint64 Connection::pendingWrite() const {
    return m_socket->bytesToWrite() + (m_transport ? m_transport->encryptedPending() : 0);
}

Task<Connection::Wake> Connection::waitFor(bool forWrite, Milliseconds timeout) {
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        co_return Wake::Closed;
    toolkit::Completer<Wake> woken;
    QList<QMetaObject::Connection> links;
    if (forWrite) {
        links << connect(m_socket, &QIODevice::bytesWritten, this, [this, woken] { wakeLater(this, woken, Wake::Written); });
        if (auto* ssl = qobject_cast<QSslSocket*>(m_socket))
            links << connect(ssl, &QSslSocket::encryptedBytesWritten, this,
                             [this, woken] { wakeLater(this, woken, Wake::Written); });
    } else {
        links << connect(m_socket, &QIODevice::readyRead, this, [this, woken] { wakeLater(this, woken, Wake::Data); });
    }
    links << connect(m_socket, &QAbstractSocket::disconnected, this,
                     [this, woken] { wakeLater(this, woken, Wake::Closed); });
    links << connect(m_socket, &QAbstractSocket::errorOccurred, this,
                     [this, woken] { wakeLater(this, woken, Wake::Closed); });
    const Wake wake = co_await withDeadline(woken, timeout, Wake::Timeout);
    for (const auto& link : links)
        disconnect(link);
    co_return wake;
}

Task<bool> Connection::handshake() {
    if (!m_transport)
        co_return true;
    co_return co_await m_transport->handshake(m_server ? m_server->options().handshakeTimeout : Milliseconds(10'000));
}

Task<void> Connection::run() {
    bool first = true;
    try {
        if (!co_await handshake()) {
            finish();
            co_return;
        }
        while (isOpen()) {
            if (!co_await awaitHead(first))
                break;
            first = false;
            co_await serveOne();
        }
    } catch (const std::exception& e) {
        // A connection's failure ends that connection only: a client that goes away is common,
        // so the line is for debugging.
        LoggingService::debug(QStringLiteral("Connection ended by a failure: ") + QString::fromUtf8(e.what()),
                              kConnectionTag);
    }
    finish();
}

Task<bool> Connection::awaitHead(bool first) {
    const ServerOptions options = m_server ? m_server->options() : ServerOptions{};
    QElapsedTimer headClock;
    bool started = !m_input.isEmpty();
    if (started)
        headClock.start();
    for (;;) {
        if (!isOpen())
            co_return false;
        const QByteArray seen = m_input + m_socket->peek(options.headerBytes + 1 - m_input.size());
        const qsizetype length = RequestParser::headLength(seen);
        if (length >= 0 && length <= options.headerBytes) {
            m_headLength = length;
            co_return true;
        }
        if (seen.size() > options.headerBytes) {
            co_await refuse(431, "Request header fields too large");
            co_return false;
        }
        if (!seen.isEmpty() && !started) {
            started = true;
            headClock.start();
        }
        // Before the first byte the connection may idle; once a head has begun it must finish in time.
        const Milliseconds wait = started ? options.headTimeout - Milliseconds(headClock.elapsed())
                                          : (first ? options.headTimeout : options.idleTimeout);
        if (wait <= Milliseconds(0)) {
            co_await refuse(408, "Request timeout");
            co_return false;
        }
        const Wake wake = co_await waitFor(false, wait);
        if (wake == Wake::Closed)
            co_return false;
        if (wake == Wake::Timeout) {
            if (started)
                co_await refuse(408, "Request timeout");
            co_return false;
        }
    }
}

Task<void> Connection::serveOne() {
    const ServerOptions options = m_server ? m_server->options() : ServerOptions{};
    // Take the head's bytes: first what is already held, then from the socket.
    QByteArray headBytes = m_input.left(m_headLength);
    const qsizetype fromSocket = m_headLength - headBytes.size();
    m_input.remove(0, headBytes.size());
    const bool pipelined = !m_input.isEmpty() || headBytes.size() > 0;

    m_parser = std::make_unique<RequestParser>(RequestParser::Limits{options.headerBytes, options.headerCount});
    // Peek first: an upgrade hands the socket over unread.
    QByteArray peeked = headBytes + m_socket->peek(fromSocket);
    QByteArray none;
    QByteArray probe = peeked;
    const auto step = m_parser->parse(probe, none, 0);
    if (step != RequestParser::Step::Head) {
        co_await refuse(m_parser->errorStatus() ? m_parser->errorStatus() : 400, "Bad request");
        co_return;
    }
    const RequestHead& head = m_parser->head();
    const bool webSocket = head.upgrade && head.header("upgrade").toLower().contains("websocket");
    m_canUpgrade = webSocket && !pipelined;
    if (!m_canUpgrade)
        m_socket->read(fromSocket);
    m_bodyDone = m_parser->isDone();
    m_bodyTaken = 0;
    m_bodyLost = false;
    m_continueOwed = !m_bodyDone && head.version >= 11 && head.header("expect").trimmed().toLower() == "100-continue";
    m_input.prepend(probe); // bytes of the body that came with the head (empty for an upgrade)

    Request request(this, head, m_peer, m_secure);
    request.m_bodyDone = m_bodyDone;
    if (!request.pathReadable()) {
        co_await refuse(400, "Bad request");
        co_return;
    }
    Response response(this, head.method == "HEAD", head.version);
    if (m_server && !m_server->options().serverHeader.isEmpty())
        response.setHeader("Server", m_server->options().serverHeader);
    if (webSocket && pipelined)
        response.closeAfter();

    bool failed = false;
    try {
        if (m_server)
            co_await m_server->dispatch(request, response);
        // Handed over as a web socket (or a failed hand-over): the socket is no longer ours.
        if (response.m_upgraded || m_detached)
            co_return;
        if (!response.finished())
            co_await response.end();
    } catch (const ConnectionClosed&) {
        if (!m_detached)
            m_socket->abort();
        co_return;
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Request handler failed"), kConnectionTag, e);
        failed = true;
    }
    if (failed) {
        // A handler that failed after its answer began leaves nothing sound to send.
        if (m_detached)
            co_return;
        if (response.headersSent()) {
            m_socket->abort();
            co_return;
        }
        response.setStatus(500);
        response.closeAfter();
        co_await response.end("Internal Server Error");
    }
    // A body the handler did not read leaves the connection in an unknown place: close it.
    const bool reusable = head.keepAlive && !response.closesAfter() && m_bodyDone && !webSocket;
    if (!reusable)
        finish();
}

Task<void> Connection::refuse(int status, QByteArray text) {
    if (!isOpen())
        co_return;
    m_continueOwed = false;
    // The layer's own refusals are answers like any other: never cached, never sniffed.
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(text.size()) +
                        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (m_server && !m_server->options().serverHeader.isEmpty())
        answer += "Server: " + m_server->options().serverHeader + "\r\n";
    answer += "Connection: close\r\n\r\n" + text;
    m_socket->write(answer);
    // The connection ends behind the answer, read to its end by the client first.
    finish();
}

Task<std::optional<QByteArray>> Connection::readBody(qsizetype maxBytes, Milliseconds inactivity) {
    // A body that broke off while it went to a file leaves nothing here in step with its framing.
    if (m_bodyLost)
        throw ConnectionClosed();
    if (m_bodyDone || !m_parser)
        co_return std::nullopt;
    const Milliseconds limit =
        inactivity > Milliseconds(0) ? inactivity : (m_server ? m_server->options().idleTimeout : Milliseconds(75'000));
    for (;;) {
        QByteArray chunk;
        const auto step = m_parser->parse(m_input, chunk, std::max<qsizetype>(1, maxBytes));
        switch (step) {
        case RequestParser::Step::Body:
            m_bodyTaken += chunk.size();
            co_return chunk;
        case RequestParser::Step::Done:
        case RequestParser::Step::Head:
            if (m_parser->isDone()) {
                m_bodyDone = true;
                co_return std::nullopt;
            }
            continue;
        case RequestParser::Step::Failed:
            m_bodyDone = false;
            throw MalformedBody();
        case RequestParser::Step::NeedMore:
            break;
        }
        if (m_socket->bytesAvailable() > 0) {
            // Mostly the parser took everything before: the new bytes become the input as they are.
            if (m_input.isEmpty())
                m_input = m_socket->read(kReadBuffer);
            else
                m_input += m_socket->read(kReadBuffer);
            continue;
        }
        if (std::exchange(m_continueOwed, false))
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        const Wake wake = co_await waitFor(false, limit);
        if (wake == Wake::Timeout)
            throw BodyTimeout();
        if (wake == Wake::Closed && m_socket->bytesAvailable() == 0)
            throw ConnectionClosed();
    }
}

bool Connection::canLandBody() const {
    if (m_bodyDone || m_bodyLost || !m_parser || m_lent || !isOpen() || !m_transport)
        return false;
    const RequestHead& head = m_parser->head();
    return !head.chunked && head.contentLength && qint64(*head.contentLength) >= m_bodyTaken;
}

Task<LandingEnd> Connection::landBody(int fd, qint64 offset, LandingOptions options) {
    if (!canLandBody())
        throw ConnectionClosed();
    // The body bytes that came with the head, or with earlier reads, are the parser's to frame:
    // they go first, and the socket carries exactly the rest. Anything after the body stays in
    // the socket for the next request.
    QByteArray held;
    for (;;) {
        const auto step = m_parser->parse(m_input, held, std::max<qsizetype>(1, m_input.size()));
        if (step == RequestParser::Step::Failed) {
            m_bodyDone = false;
            throw MalformedBody();
        }
        if (step != RequestParser::Step::Body)
            break;
    }
    const qint64 rest = std::max<qint64>(0, qint64(*m_parser->head().contentLength) - m_bodyTaken - held.size());
    m_bodyTaken += held.size() + rest;
    if (rest > 0 && std::exchange(m_continueOwed, false))
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_lent = true;
    // Until the landing says otherwise, the body is out of step with the parser.
    m_bodyLost = true;
    const auto lent = qScopeGuard([this] { m_lent = false; });
    const LandingEnd end = co_await m_transport->land(std::move(held), rest, fd, offset, std::move(options));
    // Only a body read to its end leaves the connection in step for another request.
    m_bodyDone = end.complete;
    m_bodyLost = !end.complete;
    co_return end;
}

Task<void> Connection::send(QByteArray bytes) {
    if (!isOpen())
        throw ConnectionClosed();
    // A final answer takes the place of the interim one.
    m_continueOwed = false;
    const Milliseconds timeout = m_server ? m_server->options().writeTimeout : Milliseconds(60'000);
    for (qsizetype sent = 0; sent < bytes.size();) {
        if (!isOpen())
            throw ConnectionClosed();
        const qint64 slice = std::min<qint64>(kWriteSlice, bytes.size() - sent);
        m_socket->write(bytes.constData() + sent, slice);
        sent += slice;
        while (pendingWrite() > kWriteHighWater) {
            const Wake wake = co_await waitFor(true, timeout);
            if (wake == Wake::Closed || wake == Wake::Timeout) {
                m_socket->abort();
                throw ConnectionClosed();
            }
        }
    }
}

Task<qint64> Connection::sendFile(int fd, qint64 offset, qint64 length, std::function<void(qint64 bytes)> written) {
    if (!isOpen())
        throw ConnectionClosed();
    const Milliseconds timeout = m_server ? m_server->options().writeTimeout : Milliseconds(60'000);
    // Encrypted bytes have to pass through the TLS engine in this process: on a thread of
    // their own, while the socket is lent to it.
    if (m_transport) {
        m_lent = true;
        const auto lent = qScopeGuard([this] { m_lent = false; });
        const qint64 sent = co_await m_transport->sendFile(fd, offset, length, timeout, std::move(written));
        co_return sent;
    }
    // What the socket still holds (the answer's head) leaves first, so the bytes keep their order.
    while (m_socket->bytesToWrite() > 0) {
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0)
            break;
        const Wake wake = co_await waitFor(true, timeout);
        if (wake == Wake::Closed || wake == Wake::Timeout) {
            m_socket->abort();
            throw ConnectionClosed();
        }
    }
    co_return co_await sendFileToSocket(m_socket, fd, offset, length, timeout, std::move(written));
}

Task<QWebSocket*> Connection::upgrade() {
    if (!isOpen() || !m_canUpgrade)
        co_return nullptr;
    m_canUpgrade = false;
    // One throw-away server per upgrade: it reads the handshake itself from the unread socket.
    auto* handshaker = new QWebSocketServer(QString(), QWebSocketServer::NonSecureMode, this);
    toolkit::Completer<bool> ready;
    connect(handshaker, &QWebSocketServer::newConnection, this, [this, ready] { wakeLater(this, ready, true); });
    connect(handshaker, &QWebSocketServer::acceptError, this, [this, ready] { wakeLater(this, ready, false); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this, ready] { wakeLater(this, ready, false); });
    const Milliseconds limit = m_server ? m_server->options().handshakeTimeout : Milliseconds(10'000);
    m_detached = true;
    if (m_server)
        disconnect(m_server, &Server::stopping, m_socket, nullptr);
    m_socket->setParent(nullptr);
    m_socket->setReadBufferSize(0);
    // A socket carries many small messages one after another (sound packets every few
    // milliseconds), and the other side mostly listens: with Nagle's wait each message would sit
    // until the previous one is acknowledged, and the other side's delayed acknowledgement holds
    // that for up to 40 ms, so messages would arrive in bursts. The dialing side's sockets already
    // send at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    handshaker->handleConnection(m_socket);
    const bool accepted = co_await withDeadline(ready, limit, false);
    QWebSocket* socket = accepted ? handshaker->nextPendingConnection() : nullptr;
    if (socket) {
        socket->setParent(nullptr);
        // The web socket does not take its transport as a child, as a socket it dials does: made
        // one, the transport goes with it, also onto another thread when its work moves there.
        m_socket->setParent(socket);
        const auto limit = quint64(m_server ? m_server->options().webSocketMessageBytes : 64LL * 1024 * 1024);
        socket->setMaxAllowedIncomingMessageSize(limit);
        socket->setMaxAllowedIncomingFrameSize(limit);
        if (m_server)
            connect(m_server, &Server::stopping, socket, [socket] { socket->abort(); });
    }
    handshaker->deleteLater();
    co_return socket;
}

} // namespace parvolan::http
