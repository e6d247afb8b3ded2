#pragma once

// The state of one client of another device. The client owns it through a shared pointer and
// every call holds it too, so a call that resumes after its client was dropped still finds
// everything it touches.

#include "app/core/http/direct_connections.h"
#include "app/services/peer/client/secure_peer_client.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace parvolan {

struct SecurePeerClientState {
    using Milliseconds = std::chrono::milliseconds;
    using Pointer = std::shared_ptr<SecurePeerClientState>;

    explicit SecurePeerClientState(SecurePeerClientOptions options)
        : options(std::move(options)) {}

    SecurePeerClientOptions options;
    // The client while it lives, told of road changes and the close; null once dropped.
    SecurePeerClient* owner = nullptr;
    // Set when the client is dropped: calls still waiting end with kEnded.
    bool dropped = false;

    QUrl base;
    QString fingerprint;
    QString code;
    QString nonce;
    QString askId;
    std::optional<QString> linkName;
    // Short calls and long transfers never share connections; both go with the client.
    std::unique_ptr<QNetworkAccessManager> http;
    std::unique_ptr<QNetworkAccessManager> transfers;
    // The lanes of a striped transfer, one manager each: a manager decrypts all its connections
    // on one thread of its own, so lanes that shared one would share one core.
    std::vector<std::unique_ptr<QNetworkAccessManager>> laneManagers;
    // Each lane's kept connection for its direct reads, one piece after another.
    std::vector<std::unique_ptr<http::DirectConnections>> laneConnections;
    QString token;
    PeerPermission permission = PeerPermission::read;
    QSet<QString> peerFeatures;
    bool closed = false;
    std::function<void()> onAccessChanged;
    std::function<void()> onFeaturesChanged;

    std::optional<QUrl> cableRoad;
    std::optional<QUrl> directRoad;
    std::optional<qint64> cableFailedAt;
    int roadGeneration = 0;
    std::optional<toolkit::Completer<void>> roadHold;
    std::optional<qint64> roadHoldUntil;
    QSet<int> lanePorts;
    // Bytes still to move per running transfer, and those of the pulls alone.
    QHash<const void*, qint64> bytesLeft;
    QHash<const void*, qint64> pullBytesLeft;

    QString serverNonce;
    std::optional<toolkit::Completer<QString>> exchanging;
    std::optional<QString> peerId;
    std::optional<QString> peerPlatform;
    std::optional<QStringList> peerScope;

    qint64 nowMs() const;
    void readLink(const QString& link);
    // Makes the two network managers that trust only the pinned certificate.
    void pin();
    // TLS that trusts no authority, so that every certificate comes to the pin decision.
    static QSslConfiguration pinnedTls();
    bool onOwnRoad(const QUrl& url) const;
    // The pinned certificate, presented on one of this client's own roads.
    bool trusts(const QUrl& url, const QSslCertificate& presented) const;
    void checkCertificate(QNetworkReply* reply, const QList<QSslError>& errors);
    void readAnswerHeaders(const PeerReply& reply);
    void close();
    // Ends the client for good: no call starts, and those in flight are cut.
    void drop();

    QUrl road() const;
    QList<QUrl> roads() const;
    void moved();
    void holdRoads(Milliseconds limit);
    void releaseRoads();
    bool rerouted(int generation, const QUrl& failed);
    QString sas() const;

    // The calls: each holds the state for as long as it runs.
    static Task<std::unique_ptr<PeerReply>> requestVia(Pointer state, QUrl road, QString path,
                                                       PeerRequestOptions options);
    static Task<std::unique_ptr<PeerReply>> reach(Pointer state, QUrl road, QNetworkReply* reply,
                                                  QDeadlineTimer deadline);
    // The answer when its status is a success; otherwise the failure it stands for.
    static Task<std::unique_ptr<PeerReply>> acceptedOnly(Pointer state, std::unique_ptr<PeerReply> reply,
                                                         QString path, bool partial);
    static Task<QJsonObject> json(Pointer state, QString path, std::optional<QJsonObject> body, QUrlQuery query,
                                  Milliseconds timeout, std::optional<QString> relayFor = std::nullopt);
    // One JSON call on one road.
    static Task<QJsonObject> jsonVia(Pointer state, QString path, PeerRequestOptions options, QUrl road);
    static Task<QJsonObject> post(Pointer state, QString path, QJsonObject body, Milliseconds timeout,
                                  std::optional<QString> relayFor = std::nullopt);
    static Task<void> settled(Pointer state);
    static Task<QString> exchange(Pointer state);
    static Task<void> pair(Pointer state, QString name, QString deviceId, std::optional<QString> back, bool quiet);
    static Task<void> cancelPairing(Pointer state);
    static Task<void> leave(Pointer state);
    // One web socket on one road, carrying the session's token and pinned like every call.
    static Task<std::shared_ptr<MessageChannel>> socket(Pointer state, QUrl road, QString path,
                                                        std::optional<QString> bond);
};

} // namespace parvolan
