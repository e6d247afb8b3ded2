#pragma once

#include "app/core/http/http_message.h"
#include "app/core/async/task.h"

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parvolan::http {

class TlsContext;

using Handler = std::function<Task<void>(Request&, Response&)>;
// Wraps the handlers inside it: it may answer itself or call `next`.
using Middleware = std::function<Task<void>(Request&, Response&, Handler next)>;

struct ServerOptions {
    QHostAddress address = QHostAddress::AnyIPv4;
    quint16 port = 0;
    // TLS with this certificate and key when set; plain HTTP otherwise. Protocols and suites are
    // narrowed to the strong ones (tls_policy.h) whatever this configuration asks for.
    std::optional<QSslConfiguration> tls;
    // Which engine speaks that TLS. Qt's socket negotiates what browsers ask for (ALPN); OpenSSL
    // on the descriptor spends a third less on each byte of a large body, which goes straight
    // between the file and OpenSSL. The same certificate, versions and suites either way.
    enum class TlsEngine { qt, openssl } tlsEngine = TlsEngine::qt;
    // Added to every answer when not empty ("Server: <value>").
    QByteArray serverHeader;

    // What an unknown client can make the server hold.
    qsizetype headerBytes = 16 * 1024;
    int headerCount = 100;
    int connectionsPerAddress = 32; // before the client proves who it is
    int maxConnections = 1024;      // from other machines
    // The last `reservedConnections` of those are kept for addresses that hold fewer than
    // `connectionsPerAddressWhenFull`: a few addresses that fill the server leave room for the
    // next one.
    int reservedConnections = 128;
    int connectionsPerAddressWhenFull = 4;
    // This machine's own clients have room of their own, whatever other machines hold.
    int loopbackConnections = 64;
    qint64 webSocketMessageBytes = 64LL * 1024 * 1024; // camera frames must fit
    // The kernel's receive buffer of each accepted connection, in bytes; 0 leaves it to the
    // system, which may grow it to several MiB. Bytes held there are lost with this process.
    int receiveBuffer = 0;

    Milliseconds handshakeTimeout{10'000};
    Milliseconds headTimeout{20'000};  // from the first byte of a head to its end
    Milliseconds idleTimeout{75'000};  // a kept-alive connection waiting for its next request
    Milliseconds writeTimeout{60'000}; // a client that stops reading our answer
};

// The HTTP/1.1 server layer every listener of the application uses: the peer server, the web
// file server, the loopback stream proxy and the cast media server. Each connection runs its
// requests one after the other through the middleware chain and the handler.
class Server : public QTcpServer {
    Q_OBJECT
public:
    Server(ServerOptions options, Handler handler, QObject* parent = nullptr);
    ~Server() override;

    // Adds a middleware; the first added is the outermost.
    void use(Middleware middleware);

    bool start(QString* error = nullptr);
    // Stops listening; with `force`, open connections are cut too.
    void stop(bool force);

    const ServerOptions& options() const { return m_options; }
    int connectionCount() const { return m_connections; }

    // For the connections: admission bookkeeping and the composed chain.
    bool admit(const QHostAddress& peer);
    void release(const QHostAddress& peer, bool trusted);
    void trust(const QHostAddress& peer);
    Task<void> dispatch(Request& request, Response& response);

signals:
    void stopping();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ServerOptions m_options;
    // The OpenSSL engine's settings, made from `tls` when the server starts.
    std::shared_ptr<TlsContext> m_channelTls;
    Handler m_handler;
    std::vector<Middleware> m_middleware;
    QHash<QString, int> m_untrustedByAddress;
    int m_connections = 0;
    int m_loopbackConnections = 0;
};

} // namespace parvolan::http
