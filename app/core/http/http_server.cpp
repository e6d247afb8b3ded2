/*
 * Takes in client connections, limits how many each address and the whole server may hold, and
 * runs requests through middlewares wrapped around one handler. After start() has opened the
 * listener, incomingConnection() puts each descriptor into a socket of the configured kind, asks
 * admit() for a place and hands the socket to a new Connection. An admitted connection holds its
 * place until release(), and weighs on its address only until trust(). Both counts and the
 * stopping() signal are shared by all connections.
 */
#include "app/core/http/http_server.h"
#include "app/core/async/task.h"

#include "app/core/http/channel_socket.h"
#include "app/core/http/http_connection.h"
#include "app/core/http/openssl_tls.h"
#include "app/core/http/secure_transport.h"
#include "app/core/http/tls_policy.h"

#include <QSslKey>
#include <QSslSocket>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace parvolan::http {

namespace {

// One key per client address, so an IPv4 client counts the same however the socket reports it.
QString addressKey(const QHostAddress& address) {
    // The conversion also succeeds for an IPv4 address mapped into IPv6, so both forms give the
    // same dotted text; other IPv6 addresses keep their own.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

Server::Server(ServerOptions options, Handler handler, QObject* parent)
    : QTcpServer(parent)
    , m_options(std::move(options))
    , m_handler(std::move(handler)) {
    // Whatever configuration a listener brings, it offers only the strong protocols and suites.
    if (m_options.tls)
        restrictToStrongTls(*m_options.tls);
}

Server::~Server() {
    // Emitted while the members still exist, so a directly connected slot can still call
    // release().
    emit stopping();
}

void Server::use(Middleware middleware) {
    m_middleware.push_back(std::move(middleware));
}

bool Server::start(QString* error) {
    if (isListening())
        return true;
    // Built before listening, so a certificate or key that fails leaves no port open. It is kept
    // if listening then fails, and the next start() reuses it.
    if (m_options.tls && m_options.tlsEngine == ServerOptions::TlsEngine::openssl && !m_channelTls) {
        try {
            m_channelTls = TlsContext::server(m_options.tls->localCertificate().toPem(), m_options.tls->privateKey().toPem());
        } catch (const std::exception& e) {
            if (error)
                *error = QString::fromUtf8(e.what());
            return false;
        }
    }
    if (!listen(m_options.address, m_options.port)) {
        if (error)
            *error = errorString();
        return false;
    }
    // Set on the listener before any client arrives: accepted connections inherit it, and the
    // window their handshake offers is sized from it.
    if (m_options.receiveBuffer > 0) {
        const int bytes = m_options.receiveBuffer;
        if (::setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            // Without this, the next start() would find the server listening and report success
            // without the requested buffer.
            close();
            return false;
        }
    }
    return true;
}

void Server::stop(bool force) {
    close();
    if (force)
        emit stopping();
}

// Counts change only after every check has passed, so a refused peer must not be released.
bool Server::admit(const QHostAddress& peer) {
    const QString key = addressKey(peer);
    const int untrusted = m_untrustedByAddress.value(key);
    // This limit binds loopback clients too, before their separate allowance is looked at.
    if (untrusted >= m_options.connectionsPerAddress)
        return false;
    if (peer.isLoopback()) {
        if (m_loopbackConnections >= m_options.loopbackConnections)
            return false;
        ++m_loopbackConnections;
    } else {
        const int fromOthers = m_connections - m_loopbackConnections;
        if (fromOthers >= m_options.maxConnections)
            return false;
        // With the defaults the reserve begins at 1024 - 128 = 896 outside connections: an address
        // with 4 untrusted ones is refused, one with 3 still gets in, until 1024 refuses everyone.
        if (fromOthers >= m_options.maxConnections - m_options.reservedConnections &&
            untrusted >= m_options.connectionsPerAddressWhenFull)
            return false;
    }
    m_untrustedByAddress.insert(key, untrusted + 1);
    ++m_connections;
    return true;
}

void Server::trust(const QHostAddress& peer) {
    const QString key = addressKey(peer);
    auto it = m_untrustedByAddress.find(key);
    // Dropping the entry at zero keeps the table to addresses that still have untrusted
    // connections.
    if (it != m_untrustedByAddress.end() && --it.value() <= 0)
        m_untrustedByAddress.erase(it);
}

void Server::release(const QHostAddress& peer, bool trusted) {
    --m_connections;
    if (peer.isLoopback())
        --m_loopbackConnections;
    // A connection already passed to trust() must come with `trusted` set, or its address would be
    // counted down twice.
    if (!trusted)
        trust(peer);
}

Task<void> Server::dispatch(Request& request, Response& response) {
    // The chain is built inside out: the first middleware added runs first.
    Handler chain = m_handler;
    // With A added before B, the loop wraps B around the handler, then A around B, so a request
    // meets A, B, handler.
    for (auto it = m_middleware.rbegin(); it != m_middleware.rend(); ++it) {
        chain = [middleware = *it, next = std::move(chain)](Request& req, Response& res) {
            return middleware(req, res, next);
        };
    }
    co_await chain(request, response);
}

void Server::incomingConnection(qintptr descriptor) {
    if (m_channelTls) {
        auto* socket = new ChannelSocket(m_channelTls, int(descriptor));
        if (!admit(socket->peerAddress())) {
            delete socket;
            return;
        }
        (new Connection(this, socket, channelTransport(socket)))->start();
        return;
    }
    QTcpSocket* socket = m_options.tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The peer address is known only once the socket has its descriptor, so admission comes after
    // that.
    if (!admit(socket->peerAddress())) {
        socket->abort();
        delete socket;
        return;
    }
    std::unique_ptr<SecureTransport> secure;
    // The cast gives null for a plain socket, which leaves `secure` empty.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        ssl->setSslConfiguration(*m_options.tls);
        secure = qtTransport(ssl);
    }
    (new Connection(this, socket, std::move(secure)))->start();
}

} // namespace parvolan::http
