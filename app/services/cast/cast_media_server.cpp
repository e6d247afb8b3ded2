/*
 * Serves cast media over HTTP under addresses with random tokens. Sharing checks the source,
 * starts the server if needed, picks this machine's address towards the receiver and stores the
 * share under a new token. A request is matched by that token and, once its peer, expiry, receiver
 * and method have passed, is answered from the file or by relaying a loopback stream. The table of
 * shares ties the two sides together, and unsharing the last entry closes the server.
 */
#include "app/services/cast/cast_media_server.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/bounded_fetch.h"
#include "app/core/http/http_file.h"
#include "app/services/cast/cast_addresses.h"

#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>

#include <limits>
#include <stdexcept>

namespace parvolan {

namespace {

// How long a passed-through stream may keep the receiver waiting, for its head or its next bytes.
constexpr Millis kPassSilence{10'000};

// Four 32-bit words from the system generator give 128 random bits, written as 32 hex digits that
// need no escaping in a path.
QString newToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

void castHeaders(http::Response& response, const QByteArray& type) {
    response.setHeader("content-type", type);
    response.setHeader("accept-ranges", "bytes");
    response.setHeader("cache-control", "no-store");
    // Lets a receiver that plays through a web page read the media from another origin.
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("transferMode.dlna.org", "Streaming");
    response.setHeader("contentFeatures.dlna.org", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
}

Task<void> refuse(http::Response& response, int status) {
    response.closeAfter();
    co_await response.send(status, "text/plain; charset=utf-8", QByteArray());
}

bool isLoopbackStream(const QUrl& url) {
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

} // namespace

CastMediaServer::CastMediaServer(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {}

CastMediaServer::~CastMediaServer() {
    close();
}

quint16 CastMediaServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QString CastMediaServer::safeName(const QString& baseName) {
    QString name = baseName;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("media") : name;
}

bool CastMediaServer::startServer() {
    if (m_server)
        return true;
    http::ServerOptions serverOptions;
    serverOptions.address = m_options.address;
    serverOptions.port = m_options.port;
    auto server = std::make_unique<http::Server>(
        serverOptions, [this](http::Request& request, http::Response& response) { return answer(request, response); });
    // Kept only once it has started, so after a failure m_server stays null and the next share
    // tries again.
    if (!server->start())
        return false;
    m_server = std::move(server);
    return true;
}

Task<QUrl> CastMediaServer::share(QString contentType, std::optional<QString> file, std::optional<QUrl> remote,
                                  QString baseName, std::optional<QHostAddress> receiver) {
    QPointer<CastMediaServer> self(this);
    if (file) {
        const QString path = *file;
        // The lambda holds its own copy of the path and nothing of this object, which may be gone
        // before the worker finishes.
        auto present = [path] { return QFileInfo(path).isFile(); };
        const bool there = co_await inWorker(std::move(present));
        // No member may be touched after the wait until this check has passed.
        if (!self)
            throw std::runtime_error("The media server was closed");
        if (!there)
            throw FileSystemException(QStringLiteral("Not found"), path);
    } else if (!remote || !isLoopbackStream(*remote)) {
        // Only this machine's own stream proxy is passed through, never an address from outside.
        throw FileSystemException(QStringLiteral("Not found"));
    }
    if (!startServer())
        throw std::runtime_error("The media server could not start");
    const std::optional<QHostAddress> own = addressToward(receiver, m_options.interfaces());
    if (!own) {
        // A server started just for this share is not left running when there is no address to
        // offer; one with other shares stays up.
        if (m_shares.isEmpty())
            close();
        throw std::runtime_error("This device is not on a network");
    }
    const QString token = newToken();
    // When both sources are given, the file wins and the remote is dropped. The expiry is fixed
    // here, so later fetches do not extend it.
    m_shares.insert(token, Share{file, file ? std::nullopt : remote, contentType.toUtf8(),
                                 m_options.clock() + m_options.shareLife.count(), receiver});
    QUrl address;
    address.setScheme(QStringLiteral("http"));
    address.setHost(own->toString());
    address.setPort(port());
    // Both values go in through one call, so a "%1" inside the file name is not taken for a
    // placeholder. The lookup uses only the token, not the name.
    address.setPath(QStringLiteral("/m/%1/%2").arg(token, safeName(baseName)));
    co_return address;
}

void CastMediaServer::unshare(const QUrl& mediaAddress) {
    // Empty pieces are skipped here, which puts the token at index 1; answer() keeps them and
    // finds it at index 2.
    const QStringList segments = mediaAddress.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() >= 2)
        m_shares.remove(segments[1]);
    if (m_shares.isEmpty())
        close();
}

void CastMediaServer::close() {
    m_shares.clear();
    // Streams under way end from the event loop, not inside this call.
    if (m_passClient)
        m_passClient.release()->deleteLater();
    if (m_server) {
        m_server->stop(true);
        // Released first, so m_server is null at once and a later share can start a new server
        // while the old one waits to be deleted.
        m_server.release()->deleteLater();
    }
}

Task<void> CastMediaServer::answer(http::Request& request, http::Response& response) {
    const QHostAddress peer = request.peerAddress();
    // Clients from elsewhere get 403 before the path is looked at, so the reply does not show
    // whether a token exists.
    if (peer.isNull() || !net::isLocalAddress(peer)) {
        co_await refuse(response, 403);
        co_return;
    }
    const QStringList segments = request.path().split(QLatin1Char('/'));
    // "/m/<token>/<name>": an empty first piece before the leading slash, then three.
    if (segments.size() != 4 || !segments[0].isEmpty() || segments[1] != QLatin1String("m")) {
        co_await refuse(response, 404);
        co_return;
    }
    auto found = m_shares.find(segments[2]);
    // Expiry is noticed only when the address is asked for; until then the share still counts.
    // Erasing it here leaves the server running, even when it was the last.
    if (found != m_shares.end() && found->expires <= m_options.clock()) {
        m_shares.erase(found);
        found = m_shares.end();
    }
    if (found == m_shares.end()) {
        co_await refuse(response, 404);
        co_return;
    }
    // Copied, because the waits below let an unshare or another request change the table while
    // this one is being served.
    const Share share = *found;
    // The address is for the receiver it was made for; anyone else who learned it gets nothing.
    if (share.receiver && !peer.isEqual(*share.receiver, QHostAddress::TolerantConversion)) {
        co_await refuse(response, 403);
        co_return;
    }
    if (request.method() != "GET" && request.method() != "HEAD") {
        co_await refuse(response, 405);
        co_return;
    }
    if (share.remote && !m_passClient) {
        m_passClient = std::make_unique<QNetworkAccessManager>();
        // Loopback traffic goes straight to its address past any application proxy, and the
        // network manager follows no redirect by itself.
        m_passClient->setProxy(QNetworkProxy::NoProxy);
        m_passClient->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    castHeaders(response, share.type);
    // Said once for each accepted request, HEAD and range requests included, before anything is
    // sent.
    emit fetched();
    bool failed = false;
    try {
        if (share.file)
            co_await http::serveFile(request, response, *share.file, share.type);
        else
            co_await passThrough(request, response, *share.remote);
    } catch (const http::ConnectionClosed&) {
        co_return;
    } catch (const std::exception&) {
        // C++ allows no co_await inside a catch handler, so the failure is only marked here and
        // answered below.
        failed = true;
    }
    // An error status can be sent only while no headers have gone out. After that an unfinished
    // reply is just ended and its connection closed.
    if (failed && !response.headersSent()) {
        response.closeAfter();
        co_await response.send(500, "text/plain; charset=utf-8", QByteArray());
    } else if (!response.finished()) {
        response.closeAfter();
        try {
            co_await response.end();
        } catch (const std::exception&) {
            // The client is gone; nothing is left to tell it.
        }
    }
}

Task<void> CastMediaServer::passThrough(http::Request& request, http::Response& response, QUrl remote) {
    http::FetchRequest upstream{.url = std::move(remote), .method = request.method(), .headers = {}, .body = {}};
    if (request.hasHeader("range"))
        upstream.headers.append({QByteArrayLiteral("range"), request.header("range")});
    http::FetchLimits limits;
    limits.head = kPassSilence;
    limits.body = Millis(0);
    limits.silence = kPassSilence;
    limits.bodyBytes = std::numeric_limits<qint64>::max();
    // Reads only what the receiver takes: the upstream waits while our client is slow.
    limits.held = 256 * 1024;
    // The share was checked when it was made; the fetch holds the same rule, redirects included.
    limits.allowed = isLoopbackStream;
    const std::unique_ptr<http::BoundedStream> stream =
        co_await http::BoundedStream::open(m_passClient.get(), std::move(upstream), std::move(limits));
    // The upstream's status is passed on unchanged, so a 206 answer to a range keeps its matching
    // content-range and content-length.
    response.setStatus(stream->status());
    if (stream->hasHeader("content-range"))
        response.setHeader("content-range", stream->header("content-range"));
    if (stream->hasHeader("content-length"))
        response.setHeader("content-length", stream->header("content-length"));
    for (;;) {
        const std::optional<QByteArray> piece = co_await stream->next();
        if (!piece)
            break;
        // A HEAD reply carries no body, but the stream is still read to its end.
        if (request.method() != "HEAD")
            co_await response.write(*piece);
    }
    co_await response.end();
}

} // namespace parvolan
