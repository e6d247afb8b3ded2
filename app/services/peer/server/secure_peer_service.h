#pragma once

#include "app/services/files/local_entry.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/server/peer_relay.h"
#include "app/services/peer/server/peer_server_tables.h"
#include "app/services/peer/common/peer_session.h"
#include "toolkit/completer.h"

#include <QByteArray>
#include "app/core/async/task.h"
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QTimer;
class QWebSocket;

namespace parvolan {

class FolderMetricsService;
class TransferCenter;

namespace http {
class Server;
class Request;
class Response;
} // namespace http

// A stored answer to an operation a client may send twice ("x-velk-op"): the repeat gets the
// first answer instead of running the operation again.
struct PeerReplay {
    QString key; // "<token>:<op>"
    toolkit::Completer<std::pair<int, QJsonObject>> answer;
    QDateTime completedAt; // null while pending
};

// One request on its way through the route handler. Small and copied into every route; the
// state is shared, so what one step learns the final step sees.
struct PeerCall {
    struct State {
        QString token; // empty before the session check
        std::shared_ptr<PeerReplay> replay;
    };
    http::Request* request = nullptr;
    http::Response* response = nullptr;
    std::shared_ptr<State> state = std::make_shared<State>();

    const QString& token() const { return state->token; }
};

// How a peer server listens and the periods it keeps; tests shorten them.
struct SecurePeerOptions {
    QHostAddress address = QHostAddress::AnyIPv4;
    quint16 port = 45678;
    std::function<QDateTime()> now; // empty: the system clock
    // How long a write waits for the one before it, and how often a waiting or running
    // write keeps its session alive.
    std::chrono::milliseconds writeWait{45'000};
    std::chrono::milliseconds keepAlivePeriod{60'000};
    std::chrono::milliseconds bodyInactivity{15'000};
    std::chrono::milliseconds replayKeep{120'000};
    // How long a pairing may wait for its owner's answer, counted from the request's arrival,
    // and how long an invite pairing waits for the hub to release it.
    std::chrono::milliseconds ownerDeadline{180'000};
    std::chrono::milliseconds inviteReleaseWait{30'000};
    // Where received files land; empty: "Downloads/Parvolan" in the home folder.
    QString receivedFolder;
};

// The one HTTPS peer server of this device: its identity on disk, its listener, the sessions
// of paired devices and the route handler every request goes through.
class SecurePeerService : public QObject {
    Q_OBJECT
public:
    using Milliseconds = std::chrono::milliseconds;
    using Clock = std::function<QDateTime()>;

    static constexpr quint16 kDefaultPort = 45678;
    static constexpr qint64 kIdleLimitSeconds = 900;
    static constexpr int kScopeLimit = 200;
    static constexpr qsizetype kBodyLimit = 16'384;
    static constexpr qint64 kCodeLifeSeconds = 300;
    static inline const QString kCommonName = QStringLiteral("Parvolan private device");
    static inline const QString kPlatform = QStringLiteral("linux");
    static inline const QStringList kFeatures = {
        QStringLiteral("inbox"),  QStringLiteral("audio"),  QStringLiteral("roads"),    QStringLiteral("camera"),
        QStringLiteral("screen"), QStringLiteral("direct"), QStringLiteral("stripes"),  QStringLiteral("relay"),
        QStringLiteral("search"), QStringLiteral("notify"), QStringLiteral("phone"),    QStringLiteral("space"),
        QStringLiteral("bigfiles"), QStringLiteral("cast")};

    using Options = SecurePeerOptions;

    // --- Hooks; each is called only when set --------------------------------------------------
    std::function<Task<bool>(PeerSession, QJsonObject)> askInbox;
    std::function<void(PeerSession, QStringList)> onReceived;
    // The owner's check of a browser relayed through a paired device: a refusal sentence, or
    // nothing to let the request through. Absent: every relayed request passes.
    std::function<Task<std::optional<QString>>(PeerRelayAsk)> relayGate;
    using SocketHook = std::function<void(QString token, PeerSession session, QWebSocket* socket)>;
    SocketHook onAudio;
    SocketHook onCamera;
    std::function<void(PeerSession, PeerGrant)> onGranted;
    SocketHook onScreen;
    SocketHook onNotify;
    using RequestHook = std::function<Task<QJsonValue>(PeerSession session, QString op,
                                                              QMap<QString, QString> query, QJsonObject body,
                                                              bool post)>;
    RequestHook onPhone;
    RequestHook onSpace;
    std::function<Task<QJsonObject>(QString token, PeerSession session, QJsonObject body)> onDirect;
    std::function<Task<std::optional<PeerGrant>>(std::shared_ptr<PeerRequest>)> askPairing;
    std::function<void(QString link, QString deviceName)> connectBack;
    std::function<Task<std::optional<QVariantMap>>()> storageInfo;
    std::function<Task<bool>(PeerSession, QJsonObject)> approvePreview;
    std::function<void(PeerSession, QJsonObject)> showPreview;

    bool nearbyVisible = false;

    // --- Replaceable for the whole process ---------------------------------------------------
    // The stamp of the machine the identity belongs to (64 lower-case hex), or nothing.
    static std::function<Task<std::optional<QString>>()> thisMachine;
    // Keeps the identity folder out of backups; nothing to do on Linux.
    static std::function<void(QString)> keepOutOfBackups;
    static std::chrono::seconds abandonedAfter;

    SecurePeerService(QString identityDir, QString storageRoot, QString deviceId, Options options = {},
                      QObject* parent = nullptr);
    ~SecurePeerService() override;

    // The identity as read from disk; `fresh` when this start made it.
    struct Identity {
        bool fresh = false;
        QByteArray certText;
        QByteArray keyBytes;
    };

    Task<void> start();
    Task<void> stop();
    Task<void> dispose();
    bool running() const { return m_server != nullptr; }
    quint16 boundPort() const;
    const QString& deviceId() const { return m_deviceId; }
    const QString& fingerprint() const { return m_fingerprint; }
    const QByteArray& certPem() const { return m_certPem; }
    const QByteArray& keyPem() const { return m_keyPem; }
    const QString& identityDir() const { return m_identityDir; }
    const QString& platform() const { return kPlatform; }
    const QStringList& features() const { return kFeatures; }
    const LocalFilesService& files() const { return m_files; }
    TransferCenter* transfers() const { return m_transfers; }
    QDateTime now() const;

    // --- The rotating pairing code -----------------------------------------------------------
    const QString& code() const { return m_code; }
    const QDateTime& codeExpires() const { return m_codeExpires; }
    int codeGeneration() const { return m_codeGeneration; }
    // A new generation and a new code.
    void rotateCode();

    // --- Pairing ------------------------------------------------------------------------------
    // "/pair-commit" requests allowed per address and in total within 60 seconds.
    static constexpr int commitLimitPerAddress = 5;
    static constexpr int commitLimit = 20;
    // A one-time invite for the device at `address`, as a link naming this server: "https://"
    // host, the bound port, "/velk-peer", and "fp=<fingerprint>&code=<code>" as the fragment.
    QString invite(const QString& host, PeerGrant grant, const QString& address);
    // Lets the pairing waiting on that invite go ahead.
    void releaseInvite(const QString& link);
    // Withdraws the invite: a waiting pairing is refused, a session it made is revoked.
    void cancelInvite(const QString& link);
    // How a client's address is written in sessions and pairing tables: IPv4 in dotted form
    // (also when it arrives IPv4-mapped), "unknown" when there is none.
    static QString addressText(const QHostAddress& address);

    // 32 secure-random bytes as 64 lower-case hexadecimal characters.
    static QString secret();
    // The feature words of an "x-velk-features" header: at most 16 well-formed words.
    static QSet<QString> parseFeatures(const QString& header);

    // --- Sessions, permissions and scope -----------------------------------------------------
    const PeerSessions& sessions() const { return m_sessions; }
    // Keeps a session made by pairing under a fresh token and answers the token.
    QString openSession(PeerSession session);
    // Ends the session and everything tied to its token; unknown tokens still rotate the code.
    void revoke(const QString& token);
    // Ends every session idle past the limit.
    void pruneExpired();

    // The checked scope of a grant and the same paths with links resolved; both nothing for
    // the whole device. Throws FileSystemException "Nothing to share".
    Task<std::pair<std::optional<QStringList>, std::optional<QStringList>>>
    scopeOf(std::optional<QStringList> paths);
    // Whether `path` lies inside one of `roots` (or equals one, unless strict).
    static bool within(const QStringList& roots, const QString& path, bool strict = false);
    // Throws FileSystemException "Not shared with this device" for a path outside the scope.
    Task<void> checkScope(PeerSession session, QString path, bool newPath = false, bool strict = false);
    // The checked absolute path of a wire path.
    Task<QString> path(QString wirePath, std::optional<PeerSession> session = std::nullopt,
                              bool strict = false);
    QString relative(const QString& absolute) const;
    static QJsonObject entry(const LocalEntry& entry, const QString& root);
    QJsonObject entry(const LocalEntry& item) const { return entry(item, m_files.root()); }
    FolderMetricsService& folderMetrics();

    // --- Routes ------------------------------------------------------------------------------
    // The code behind one row of the route table (a path, or a prefix ending in "/" such as
    // "/cast/"). The route layer's own checks have run when it is called.
    using PeerRoute = std::function<Task<void>(PeerCall call)>;
    void installRoute(const QString& path, PeerRoute route);

    // The request body as a JSON object; throws on a body too large, too slow or malformed.
    Task<QJsonObject> body(PeerCall call, qsizetype limit = kBodyLimit);
    // Answers with a JSON object, settling the call's replay record first.
    Task<void> json(PeerCall call, int status, QJsonObject body);

    // --- Server tables that later routes fill; stop and revoke end them ----------------------
    QHash<QString, std::shared_ptr<PeerInboxGrant>> inboxGrants;
    QHash<QString, std::shared_ptr<PeerJoinedOffer>> joinedOffers;
    QHash<QString, QList<QJsonObject>> viewerEvents;
    QHash<QString, std::shared_ptr<PeerViewerOpen>> viewerOpens;
    QHash<QString, PeerReceivedPreview> receivedPreviews;
    QHash<QString, QList<std::shared_ptr<PeerOpenFileAnswer>>> openFileAnswers;
    QHash<QString, std::shared_ptr<PeerInvite>> invites;
    QHash<QString, std::shared_ptr<PeerInvite>> invitesInUse;
    QHash<QString, PeerNearbyAsk> nearbyAsks;
    QHash<QString, std::shared_ptr<PeerReceivePart>> receiveParts;
    QHash<QString, QDateTime> goneParts;
    QHash<QString, std::shared_ptr<PeerReceiveLane>> receiveLanes;
    QHash<QString, std::shared_ptr<PeerReceiveStripe>> receiveStripes;
    // Pairing: the give-up action of each waiting owner question by the client's ask id, the
    // addresses whose nearby pairings are refused until a time, and the recent tries.
    QHash<QString, std::function<void()>> askCancels;
    QHash<QString, QDateTime> refusedUntil;
    QList<std::pair<QDateTime, QString>> commitTries;
    QHash<QString, QList<QDateTime>> pairTries;

    // Ends an inbox grant: reports the files already saved.
    void finishInbox(const QString& grantId);

signals:
    // After each change of the sessions or of a session's features.
    void changes();

private:
    Task<Identity> loadIdentity(bool own, std::optional<QString> stamp);
    // Keeps a session under a fresh token without telling anyone yet.
    QString keepSession(PeerSession session);
    Task<void> settleIdentity(bool fresh, std::optional<QString> stamp);
    void newCode();
    void sweepReceived();
    void emitChanges();

    // Route handling.
    Task<void> handle(http::Request& request, http::Response& response);
    Task<void> routeRequest(PeerCall call);
    Task<void> sessionRoutes(PeerCall call, PeerSession session);
    Task<void> write(PeerCall call, QString route, bool waitWithoutLimit);
    Task<void> runRoute(QString name, PeerCall call);
    Task<void> answerFailure(PeerCall call, std::exception_ptr failure);
    Task<bool> replayed(PeerCall call);
    void settleReplay(const std::shared_ptr<PeerReplay>& replay, int status, const QJsonObject& body);

    // Pairing routes and the steps of "/pair"; both records live in peer_pairing_routes.cpp.
    struct PairingAttempt;
    struct OwnerQuestion;
    void installPairingRoutes();
    Task<void> nearbyCommit(PeerCall call);
    Task<void> pair(PeerCall call);
    Task<void> pairCancel(PeerCall call);
    bool admitCommit(const QString& address);
    bool admitPair(const QString& address);
    std::optional<QString> recognise(PairingAttempt& attempt);
    std::optional<QString> checkNearby(PairingAttempt& attempt);
    std::optional<QString> describe(PairingAttempt& attempt);
    Task<std::optional<QString>> awaitRelease(std::shared_ptr<PairingAttempt> attempt);
    Task<void> askOwner(std::shared_ptr<PairingAttempt> attempt);
    Task<void> putQuestion(std::shared_ptr<PairingAttempt> attempt, std::shared_ptr<OwnerQuestion> question);
    std::optional<QString> finalRefusal(PairingAttempt& attempt);
    QJsonObject grantSession(const PairingAttempt& attempt);
    // The invite code inside an invite link's fragment, or nothing.
    static std::optional<QString> inviteCode(const QString& link);

    QString m_identityDir;
    QString m_deviceId;
    Options m_options;
    LocalFilesService m_files;
    QByteArray m_certPem;
    QByteArray m_keyPem;
    QString m_fingerprint;
    http::Server* m_server = nullptr;
    QTimer* m_sweepTimer = nullptr;
    TransferCenter* m_transfers = nullptr;
    std::unique_ptr<FolderMetricsService> m_folderMetrics;
    QString m_code;
    QDateTime m_codeExpires;
    int m_codeGeneration = 0;
    bool m_closed = false;

    PeerSessions m_sessions;
    QHash<QString, std::shared_ptr<PeerReplay>> m_replays;
    toolkit::Completer<void> m_mutations;
    toolkit::Completer<void> m_approvals;
    QHash<QString, PeerRoute> m_routes;
};

} // namespace parvolan
