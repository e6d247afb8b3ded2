#pragma once

#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/core/store/web_host.h"
#include "app/services/peer/client/peer_link.h"
#include "app/services/peer/client/peer_reply.h"
#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include "app/core/async/task.h"
#include "app/core/log/logging_service.h"
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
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

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QSslError;

namespace parvolan {

struct SecurePeerClientState;

// How a client of another device runs; tests replace the clock, shorten the waits and watch
// the local network.
struct SecurePeerClientOptions {
    // A monotonic clock in milliseconds; empty: the system's steady clock.
    std::function<qint64()> nowMs;
    // How long a connection may take to be made.
    std::chrono::milliseconds connectLimit{10'000};
    // Told of every host a request reached.
    std::function<void(const QString& host)> reachedHost;
    // Given a failed connection, throws the failure to report instead (a LocalNetworkBlocked
    // when the system keeps this program off the network); returning means the failure stands
    // as it is. Empty: every failure stands.
    std::function<Task<void>(std::exception_ptr failure, QString host)> explainFailure;
    // The feature words this device announces to the devices it pairs with and calls (the set
    // its own server and features declared); empty: none.
    std::shared_ptr<const PeerWords> words;
    // The product's public web host, whose my-code links name a device too.
    QString webHost = kDefaultWebHost;
    // How often an open web socket pings the other side.
    std::chrono::milliseconds socketPing{5'000};
    // How often a bonded sound channel checks that it runs on every road.
    std::chrono::milliseconds audioRoadsPeriod{2'000};
    // The waits of the bonded sound channels this client opens.
    BondedChannelOptions bondOptions;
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
    // One lane of a striped transfer (0, 1, …): each lane decrypts on a thread of its own.
    int lane = -1;
    // One long read (a GET): it goes on a connection of its own, whose answer is read on a socket
    // thread. Short reads that follow each other are better off on the manager's kept connections.
    // With `lane`, the connection is kept for the lane's next read.
    bool ownConnection = false;
    // The header value of the browser this call is relayed for ("x-velk-for"), if any.
    std::optional<QString> relayFor;
    // A POST whose body streams from this open device, from its position, `uploadLength`
    // bytes; the device must outlive the call.
    QIODevice* upload = nullptr;
    qint64 uploadLength = 0;
    // False for a lane port of the peer: its ticket authorises the request, not the session.
    bool bearer = true;
    // "PUT" for a streamed `upload`, or "POST" without a body; empty: GET, or POST with `body`.
    QByteArray verb;
    // Handed the network reply as soon as the request starts (to follow its upload or abort it).
    std::function<void(QNetworkReply*)> started;
};

// The client of one other device that runs this system. Every call to that device goes
// through it: the request path with its pinned TLS, the roads (local network, cable, the
// phone's Wi-Fi) with their holds and moves, and pairing.
//
// Trust is exactly one certificate: the one whose SHA-256 is `fingerprint`, and only on this
// client's own roads. No certificate authority is consulted.
//
// Its calls keep the client's state alive, not the client: an owner may drop the client while
// calls run (a device goes away); those calls then end with a failure.
class SecurePeerClient : public QObject {
    Q_OBJECT
public:
    using Options = SecurePeerClientOptions;
    using Milliseconds = std::chrono::milliseconds;

    static inline const QString kBadLink = QStringLiteral("Use a valid Parvolan secure pairing link");
    static inline const QString kBadAddress = QStringLiteral("That nearby device sent a bad address");
    static inline const QString kEnded = PeerAccessException::sentenceOf(PeerAccessException::Reason::ended);
    static inline const QString kRevoked =
        PeerAccessException::sentenceOf(PeerAccessException::Reason::revoked);

    // A client from a pairing link (an invite link or a my-code link). Throws
    // PeerFormatException kBadLink when the link is not one.
    explicit SecurePeerClient(const QString& link, Options options = {}, QObject* parent = nullptr);
    // A client of a device heard nearby. Throws PeerFormatException kBadAddress.
    static std::unique_ptr<SecurePeerClient> nearby(const QString& host, const QString& fingerprint, int port,
                                                    Options options = {});
    ~SecurePeerClient() override;

    // A client of the same device, on the same session and roads, whose every request names the
    // browser it is relayed for (the "x-velk-for" value `relayFor`), so that the device can ask
    // its owner about that browser. Dropping it leaves this client as it is; once this client is
    // dropped, its calls fail as this client's would.
    std::shared_ptr<SecurePeerClient> relayedFor(const QString& relayFor);

    // The feature words of a header: nothing for no header.
    static std::optional<QSet<QString>> peerFeaturesFromHeader(const std::optional<QString>& header);
    // 32 lower-case hexadecimal characters.
    static QString newId();

    const QUrl& base() const;
    const QString& fingerprint() const;
    const QString& code() const;
    const QString& nonce() const;
    const QString& askId() const;
    const std::optional<QString>& linkName() const;
    const QString& token() const;
    PeerPermission permission() const;
    const QSet<QString>& peerFeatures() const;
    bool closed() const;

    // Called when `permission` or `peerFeatures` change (installed by the hub).
    void setOnAccessChanged(std::function<void()> listener);
    void setOnFeaturesChanged(std::function<void()> listener);

    // --- Requests -------------------------------------------------------------------------
    // One JSON call, replayed once on another road after a road failure when it is safe to.
    Task<QJsonObject> json(QString path, std::optional<QJsonObject> body = std::nullopt,
                                  QUrlQuery query = {}, Milliseconds timeout = Milliseconds(75'000));
    // `json` with a JSON body and no query.
    Task<QJsonObject> post(QString path, QJsonObject body, Milliseconds timeout = Milliseconds(75'000));
    // Work for the other device's phone link or storage cleaner ("/phone/<op>", "/space/<op>"):
    // a POST when a body is given, else a GET; answers the result the other device's hook gave.
    Task<QJsonValue> phone(QString operation, std::optional<QJsonObject> body = std::nullopt, QUrlQuery query = {});
    Task<QJsonValue> space(QString operation, std::optional<QJsonObject> body = std::nullopt);
    // One request on one road; answers once the head has arrived.
    Task<std::unique_ptr<PeerReply>> requestVia(QUrl road, QString path, PeerRequestOptions options);
    // Runs `call` on the current road and once more on a changed road after a road failure.
    template <typename T>
    Task<T> onRoad(std::function<Task<T>(QUrl)> call, bool replayable = true);
    // Ends the client: no request starts afterwards; those in flight finish.
    void close();
    // Ends the client for good now, as letting go of its last hold does, though tasks still hold
    // it: no request starts, and those in flight fail at once, its connections and the threads
    // that carry them gone with them. For an owner that goes before the tasks it started do.
    void drop();

    // --- Bytes still to come ----------------------------------------------------------------
    // What the running transfer `transfer` (any object that stands for it while it runs) still
    // has to move; `pull` also counts it among the bytes coming to this computer. Zero or less
    // ends the transfer's entry. The roads weigh these sums when they choose a faster link.
    void bytesLeftFor(const void* transfer, qint64 bytes, bool pull = false);
    qint64 bytesLeft() const;
    qint64 pullBytesLeft() const;

    // --- Roads ----------------------------------------------------------------------------
    const std::optional<QUrl>& cableRoad() const;
    const std::optional<QUrl>& directRoad() const;
    int roadGeneration() const;
    bool roadsHeld() const;
    // When the current hold ends at the latest, on the client's clock; nothing without a hold.
    std::optional<qint64> roadHoldUntilMs() const;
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
    void setLanePorts(QSet<int> ports);
    // Adds the ports a lane ticket named to those trusted; earlier ones stay.
    void addLanePorts(const QList<int>& ports);

    // --- Web sockets ------------------------------------------------------------------------
    // One web socket on `road` for `path`, joining the bond `bond` when given; up within
    // `connectLimit`, refused unless the device shows its pinned certificate.
    Task<std::shared_ptr<MessageChannel>> socket(QUrl road, QString path, std::optional<QString> bond = std::nullopt);
    Task<std::shared_ptr<MessageChannel>> audioSocket(QUrl road, std::optional<QString> bond = std::nullopt);
    // Sound: one socket when the device has a single road; otherwise one bonded channel that
    // keeps a socket on each of this client's roads as they come and go.
    Task<std::shared_ptr<MessageChannel>> openAudio();
    // Camera pictures, a screen and mirrored notifications, on the current road.
    Task<std::shared_ptr<MessageChannel>> openCamera();
    Task<std::shared_ptr<MessageChannel>> openScreen();
    Task<std::shared_ptr<MessageChannel>> openNotify();

    // --- Pairing --------------------------------------------------------------------------
    const QString& serverNonce() const;
    const std::optional<QString>& peerId() const;
    const std::optional<QString>& peerPlatform() const;
    const std::optional<QStringList>& peerScope() const;
    // Pairs with the peer; on success the client holds a session token.
    Task<void> pair(QString name, QString deviceId, std::optional<QString> back = std::nullopt,
                           bool quiet = false);
    // The short check code both owners compare; empty for a client that is not nearby.
    Task<QString> exchange();
    QString sas() const;
    Task<void> cancelPairing();
    Task<void> leave();

signals:
    // After every change of the roads or of a hold.
    void roadChanges();
    // Once, when the client closes.
    void closing();

private:
    struct Heard {};
    SecurePeerClient(Heard, const QString& host, const QString& fingerprint, int port, Options options);
    struct Relayed {};
    SecurePeerClient(Relayed, std::shared_ptr<SecurePeerClientState> state, QString relayFor);

    std::shared_ptr<SecurePeerClientState> m_state;
    // Set on a relayed client: it shares the state and never ends it.
    std::optional<QString> m_relayFor;
};

// Whether a failure of a call may be tried again on another road: a failed connection, TLS
// handshake, HTTP exchange or web socket; never a missing answer or the device's own refusal.
bool isRoadFailure(std::exception_ptr failure);

// What `onRoad` needs of a client's state; the state itself stays private to the client.
namespace peer_roads {
// Waits while a hold keeps calls waiting.
Task<void> settled(std::shared_ptr<SecurePeerClientState> state);
// The road a call takes now and the road generation it takes it at.
std::pair<QUrl, int> current(const SecurePeerClientState& state);
// Whether the client was dropped.
bool dropped(const SecurePeerClientState& state);
bool rerouted(SecurePeerClientState& state, int generation, const QUrl& road);

// Runs `call` on the current road of `state` and once more on a changed road after a road failure.
template <typename T>
Task<T> onRoad(std::shared_ptr<SecurePeerClientState> state, std::function<Task<T>(QUrl)> call, bool replayable) {
    for (int attempt = 0;; ++attempt) {
        co_await settled(state);
        if (dropped(*state))
            throw PeerAccessException(PeerAccessException::Reason::ended);
        const std::pair<QUrl, int> turn = current(*state);
        const QUrl road = turn.first;
        const int generation = turn.second;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await call(road);
                co_return;
            } else {
                T result = co_await call(road);
                co_return result;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!replayable || attempt > 0 || !isRoadFailure(failure) || !rerouted(*state, generation, road))
            std::rethrow_exception(failure);
        // The first failure gives way to the replay; the log keeps it.
        LoggingService::info(QStringLiteral("A call to %1 failed on its road and goes again on the next one: %2")
                                 .arg(road.host(), LogError(failure).text),
                             QStringLiteral("SecurePeerClient"));
    }
}
} // namespace peer_roads

template <typename T>
Task<T> SecurePeerClient::onRoad(std::function<Task<T>(QUrl)> call, bool replayable) {
    return peer_roads::onRoad<T>(m_state, std::move(call), replayable);
}

} // namespace parvolan
