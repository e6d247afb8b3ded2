#include "app/services/cast/cast_media_server.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_file.h"
#include "app/services/cast/cast_addresses.h"
#include "toolkit/completer.h"

#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>

#include <stdexcept>

namespace parvolan {

namespace {

QString newToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

void castHeaders(http::Response& response, const QByteArray& type) {
    response.setHeader("content-type", type);
    response.setHeader("accept-ranges", "bytes");
    response.setHeader("cache-control", "no-store");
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
        auto present = [path] { return QFileInfo(path).isFile(); };
        const bool there = co_await inWorker(std::move(present));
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
        if (m_shares.isEmpty())
            close();
        throw std::runtime_error("This device is not on a network");
    }
    const QString token = newToken();
    m_shares.insert(token, Share{file, file ? std::nullopt : remote, contentType.toUtf8(),
                                 m_options.clock() + m_options.shareLife.count(), receiver});
    QUrl address;
    address.setScheme(QStringLiteral("http"));
    address.setHost(own->toString());
    address.setPort(port());
    address.setPath(QStringLiteral("/m/%1/%2").arg(token, safeName(baseName)));
    co_return address;
}

void CastMediaServer::unshare(const QUrl& mediaAddress) {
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
        m_server.release()->deleteLater();
    }
}

Task<void> CastMediaServer::answer(http::Request& request, http::Response& response) {
    const QHostAddress peer = request.peerAddress();
    if (peer.isNull() || !isLocalAddress(peer)) {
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
    if (found != m_shares.end() && found->expires <= m_options.clock()) {
        m_shares.erase(found);
        found = m_shares.end();
    }
    if (found == m_shares.end()) {
        co_await refuse(response, 404);
        co_return;
    }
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
        m_passClient->setProxy(QNetworkProxy::NoProxy);
        m_passClient->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_passClient->setTransferTimeout(10'000);
    }
    castHeaders(response, share.type);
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
        failed = true;
    }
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
    QNetworkRequest upstream(remote);
    upstream.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (request.hasHeader("range"))
        upstream.setRawHeader("range", request.header("range"));
    struct Held {
        QPointer<QNetworkReply> reply;
        ~Held() {
            if (!reply)
                return;
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
            reply->deleteLater();
        }
    } held{request.method() == "HEAD" ? m_passClient->head(upstream) : m_passClient->get(upstream)};
    QNetworkReply* raw = held.reply;
    // Reads only what the receiver takes: the upstream waits while our client is slow.
    raw->setReadBufferSize(256 * 1024);
    bool headSent = false;
    for (;;) {
        toolkit::Completer<void> moved;
        QMetaObject::Connection ready = QObject::connect(raw, &QNetworkReply::readyRead, [moved]() mutable { moved.complete(); });
        QMetaObject::Connection head = QObject::connect(raw, &QNetworkReply::metaDataChanged, [moved]() mutable { moved.complete(); });
        QMetaObject::Connection done = QObject::connect(raw, &QNetworkReply::finished, [moved]() mutable { moved.complete(); });
        QMetaObject::Connection gone = QObject::connect(raw, &QObject::destroyed, [moved]() mutable { moved.complete(); });
        if (raw->bytesAvailable() == 0 && !raw->isFinished() &&
            (headSent || !raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()))
            co_await moved;
        QObject::disconnect(ready);
        QObject::disconnect(head);
        QObject::disconnect(done);
        QObject::disconnect(gone);
        if (!held.reply)
            throw std::runtime_error("the stream went away");
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!headSent) {
            if (!status.isValid()) {
                if (raw->isFinished())
                    throw std::runtime_error("the stream did not answer");
                continue;
            }
            response.setStatus(status.toInt());
            if (raw->hasRawHeader("content-range"))
                response.setHeader("content-range", raw->rawHeader("content-range"));
            if (raw->hasRawHeader("content-length"))
                response.setHeader("content-length", raw->rawHeader("content-length"));
            headSent = true;
        }
        if (raw->bytesAvailable() > 0) {
            const QByteArray piece = raw->read(256 * 1024);
            if (request.method() != "HEAD")
                co_await response.write(piece);
            continue;
        }
        if (raw->isFinished())
            break;
    }
    co_await response.end();
}

} // namespace parvolan
