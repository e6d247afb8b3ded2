#pragma once

#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/client/peer_link.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include "app/core/async/task.h"
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslError;

namespace parvolan {

// How a client of another device runs; tests replace the clock and shorten the waits.
struct SecurePeerClientOptions {
    // A monotonic clock in milliseconds; empty: the system's steady clock.
    std::function<qint64()> nowMs;
    // How long a connection may take to be made.
    std::chrono::milliseconds connectLimit{10'000};
};

// One request of a client on one road, beyond its path.
struct PeerRequestOptions {
    QUrlQuery query;
    std::optional<QJsonObject> body; // POST with this JSON body; GET without one
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QString> op; // the operation id that lets the server answer a repeat once
    bool partial = false;      // a 206 answer is accepted too
    std::chrono::milliseconds timeout{75'000};
    // A long transfer: it runs on its own connections so that it never holds up short calls.
    bool transfer = false;
    // The header value of the browser this call is relayed for ("x-velk-for"), if any.
    std::optional<QString> relayFor;
};

// The client of one other device that runs this system. Every call to that device goes
// through it: the request path with its pinned TLS, the roads (local network, cable, the
// phone's Wi-Fi) with their holds and moves, and pairing.
//
// Trust is exactly one certificate: the one whose SHA-256 is `fingerprint`, and only on this
// client's own roads. No certificate authority is consulted.
class SecurePeerClient : public QObject {
    Q_OBJECT
public:
    using Options = SecurePeerClientOptions;
    using Milliseconds = std::chrono::milliseconds;

    static inline const QString kBadLink = QStringLiteral("Use a valid Parvolan secure pairing link");
    static inline const QString kBadAddress = QStringLiteral("That nearby device sent a bad address");
    static inline const QString kEnded = QStringLiteral("This connection ended");
    static inline const QString kRevoked = QStringLiteral("Access expired or revoked");

    // A client from a pairing link (an invite link or a my-code link). Throws
    // PeerFormatException kBadLink when the link is not one.
    explicit SecurePeerClient(const QString& link, Options options = {}, QObject* parent = nullptr);
    // A client of a device heard nearby. Throws PeerFormatException kBadAddress.
    static std::unique_ptr<SecurePeerClient> nearby(const QString& host, const QString& fingerprint, int port,
                                                    Options options = {});
    ~SecurePeerClient() override;

    // Whether a parsed link is this product's my-code link (https, the public web host, the
    // path "/connect/p", no port).
    static bool isMyCodeLink(const QUrl& link);
    // The features this device announces, joined by ",".
    static QString peerFeaturesText();
    // The feature words of a header: nothing for no header.
    static std::optional<QSet<QString>> peerFeaturesFromHeader(const std::optional<QString>& header);
    // 32 lower-case hexadecimal characters.
    static QString newId();

    const QUrl& base() const { return m_base; }
    const QString& fingerprint() const { return m_fingerprint; }
    const QString& code() const { return m_code; }
    const QString& nonce() const { return m_nonce; }
    const QString& askId() const { return m_askId; }
    const std::optional<QString>& linkName() const { return m_linkName; }
    const QString& token() const { return m_token; }
    PeerPermission permission() const { return m_permission; }
    const QSet<QString>& peerFeatures() const { return m_peerFeatures; }
    bool closed() const { return m_closed; }

    // Called when `permission` or `peerFeatures` change (installed by the hub).
    std::function<void()> onAccessChanged;
    std::function<void()> onFeaturesChanged;

    // --- Requests -------------------------------------------------------------------------
    // One JSON call, replayed once on another road after a road failure when it is safe to.
    Task<QJsonObject> json(QString path, std::optional<QJsonObject> body = std::nullopt,
                                  QUrlQuery query = {}, Milliseconds timeout = Milliseconds(75'000));
    // `json` with a JSON body and no query.
    Task<QJsonObject> post(QString path, QJsonObject body, Milliseconds timeout = Milliseconds(75'000));
    // One request on one road; answers once the head has arrived.
    Task<std::unique_ptr<PeerReply>> requestVia(QUrl road, QString path, PeerRequestOptions options);
    // Runs `call` on the current road and once more on a changed road after a road failure.
    template <typename T>
    Task<T> onRoad(std::function<Task<T>(QUrl)> call, bool replayable = true);
    // Ends the client: no request starts afterwards; those in flight finish.
    void close();

    // --- Roads ----------------------------------------------------------------------------
    const std::optional<QUrl>& cableRoad() const { return m_cableRoad; }
    const std::optional<QUrl>& directRoad() const { return m_directRoad; }
    int roadGeneration() const { return m_roadGeneration; }
    bool roadsHeld() const { return m_roadHold.has_value(); }
    // When the current hold ends at the latest, on the client's clock; nothing without a hold.
    std::optional<qint64> roadHoldUntilMs() const { return m_roadHoldUntil; }
    // The road calls take now: cable, else direct, else the local network.
    QUrl road() const;
    // Every road there is, cable first, the local network last.
    QList<QUrl> roads() const;
    void useCable(std::optional<int> port);
    void useDirect(std::optional<QString> host);
    // The peer's local-network address changed; false when nothing changed.
    bool moveTo(const QString& host, int port);
    void holdRoads(Milliseconds limit = Milliseconds(45'000));
    void releaseRoads();
    // Returns once no hold keeps calls waiting (at the latest at the hold's deadline).
    Task<void> settled();
    // After a road failure of a call that took `road` at `generation`: whether a replay may go.
    bool rerouted(int generation, const QUrl& road);
    // The direct link's requests.
    Task<QJsonObject> direct(QString action, QJsonObject extra = {});
    // The peer's lane ports; only they are trusted besides the roads themselves.
    void setLanePorts(QSet<int> ports) { m_lanePorts = std::move(ports); }

    // --- Pairing --------------------------------------------------------------------------
    const QString& serverNonce() const { return m_serverNonce; }
    const std::optional<QString>& peerId() const { return m_peerId; }
    const std::optional<QString>& peerPlatform() const { return m_peerPlatform; }
    const std::optional<QStringList>& peerScope() const { return m_peerScope; }
    // Pairs with the peer; on success the client holds a session token.
    Task<void> pair(QString name, QString deviceId, std::optional<QString> back = std::nullopt,
                           bool quiet = false);
    // The short check code both owners compare; empty for a client that is not nearby.
    Task<QString> exchange();
    QString sas() const;
    Task<void> cancelPairing();
    Task<void> leave();

    // --- The local-network watch (replaceable for the whole process) ----------------------
    // Told of every host a request reached.
    static std::function<void(const QString& host)> reachedHost;
    // Given a failed connection, throws the failure to report instead (a LocalNetworkBlocked
    // when the system keeps this program off the network); returning means the failure stands
    // as it is. Empty: every failure stands.
    static std::function<Task<void>(std::exception_ptr failure, QString host)> explainFailure;

signals:
    // After every change of the roads or of a hold.
    void roadChanges();
    // Once, when the client closes.
    void closing();

private:
    struct Heard {};
    SecurePeerClient(Heard, const QString& host, const QString& fingerprint, int port, Options options);

    qint64 nowMs() const;
    void readLink(const QString& link);
    void pin();
    bool onOwnRoad(const QUrl& url) const;
    void checkCertificate(QNetworkReply* reply, const QList<QSslError>& errors);
    Task<std::unique_ptr<PeerReply>> reach(QUrl road, QNetworkReply* reply, QDeadlineTimer deadline);
    void readAnswerHeaders(const PeerReply& reply);
    // The answer when its status is a success; otherwise the failure it stands for.
    Task<std::unique_ptr<PeerReply>> acceptedOnly(std::unique_ptr<PeerReply> reply, QString path, bool partial);
    void moved();

    Options m_options;
    QUrl m_base;
    QString m_fingerprint;
    QString m_code;
    QString m_nonce;
    QString m_askId;
    std::optional<QString> m_linkName;
    QNetworkAccessManager* m_http = nullptr;
    QNetworkAccessManager* m_transfers = nullptr;
    QString m_token;
    PeerPermission m_permission = PeerPermission::read;
    QSet<QString> m_peerFeatures;
    bool m_closed = false;

    std::optional<QUrl> m_cableRoad;
    std::optional<QUrl> m_directRoad;
    std::optional<qint64> m_cableFailedAt;
    int m_roadGeneration = 0;
    std::optional<toolkit::Completer<void>> m_roadHold;
    std::optional<qint64> m_roadHoldUntil;
    QSet<int> m_lanePorts;

    QString m_serverNonce;
    std::optional<toolkit::Completer<QString>> m_exchanging;
    std::optional<QString> m_peerId;
    std::optional<QString> m_peerPlatform;
    std::optional<QStringList> m_peerScope;
};

// Whether a failure of a call may be tried again on another road: a failed connection, TLS
// handshake, HTTP exchange or web socket; never a missing answer or the device's own refusal.
bool isRoadFailure(std::exception_ptr failure);

template <typename T>
Task<T> SecurePeerClient::onRoad(std::function<Task<T>(QUrl)> call, bool replayable) {
    QPointer<SecurePeerClient> self(this);
    for (int attempt = 0;; ++attempt) {
        co_await settled();
        if (!self)
            throw PeerAccessException(kEnded);
        const int generation = m_roadGeneration;
        const QUrl current = road();
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await call(current);
                co_return;
            } else {
                T result = co_await call(current);
                co_return result;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !replayable || attempt > 0 || !isRoadFailure(failure) || !rerouted(generation, current))
            std::rethrow_exception(failure);
    }
}

} // namespace parvolan
