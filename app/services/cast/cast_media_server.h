#pragma once

#include "app/core/http/http_server.h"
#include "app/core/net/local_interfaces.h"
#include "app/services/cast/cast_target.h"

#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

struct CastMediaServerOptions {
    // Where the server listens: every IPv4 address on a port the system chooses.
    QHostAddress address = QHostAddress::AnyIPv4;
    quint16 port = 0;
    Millis shareLife{12 * 60 * 60 * 1000};
    WallClock clock = systemWallClock();
    // This machine's IPv4 addresses, in interface order.
    std::function<QList<net::InterfaceAddress>()> interfaces = [] {
        return net::localIpv4Addresses({.upOnly = true});
    };
};

// The small HTTP server receivers fetch the media being cast from. Each share has its own
// unguessable address that expires, is served only to the receiver it was shared with (or,
// when that is not known, to local-network clients), with byte ranges and the headers renderers
// expect. A file of another device is passed through from its loopback stream.
class CastMediaServer : public QObject {
    Q_OBJECT
public:
    using Options = CastMediaServerOptions;

    explicit CastMediaServer(Options options = {}, QObject* parent = nullptr);
    ~CastMediaServer() override;

    // Offers `file` (or the stream at the loopback address `remote`) under a fresh address the
    // receiver at `receiver` can fetch. Throws FileSystemException "Not found" for a missing
    // file and std::runtime_error "This device is not on a network" without a usable address.
    Task<QUrl> share(QString contentType, std::optional<QString> file, std::optional<QUrl> remote,
                     QString baseName, std::optional<QHostAddress> receiver);
    // Forgets the share the address names; the server closes with the last one.
    void unshare(const QUrl& mediaAddress);
    // Forgets every share and cuts open connections.
    void close();

    bool isRunning() const { return m_server != nullptr; }
    quint16 port() const;
    int shareCount() const { return int(m_shares.size()); }

    // The base name with "/", "\" and control characters made "_", trimmed; "media" when empty.
    static QString safeName(const QString& baseName);

signals:
    // A receiver passed every check and is being sent a share: its first one is when a cast
    // has really begun on the receiver's side.
    void fetched();

private:
    struct Share {
        std::optional<QString> file;
        std::optional<QUrl> remote;
        QByteArray type;
        qint64 expires = 0;
        std::optional<QHostAddress> receiver;
    };

    bool startServer();
    Task<void> answer(http::Request& request, http::Response& response);
    Task<void> passThrough(http::Request& request, http::Response& response, QUrl remote);

    Options m_options;
    std::unique_ptr<http::Server> m_server;
    QHash<QString, Share> m_shares;
    std::unique_ptr<QNetworkAccessManager> m_passClient;
};

} // namespace parvolan
