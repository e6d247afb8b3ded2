#pragma once

#include "app/core/async/task.h"
#include "app/services/files/local_entry.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/peer/server/peer_feature.h"
#include "app/services/peer/server/peer_relay.h"
#include "toolkit/completer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace parvolan {

class FolderMetricsService;
class KnownDevices;
class TransferCenter;

namespace http {
class Server;
} // namespace http

// How a peer server listens, the periods it keeps and what it asks of the machine; tests
// shorten the periods and replace the machine.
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
    // The stamp of the machine the identity belongs to (64 lower-case hex), or nothing; empty:
    // read from the machine id once per run.
    std::function<Task<std::optional<QString>>()> thisMachine;
    // Keeps the identity folder out of backups; nothing to do on Linux.
    std::function<void(QString)> keepOutOfBackups;
    // How old a half-received file must be before the start-up sweep removes it.
    std::chrono::seconds abandonedAfter{120};
    // The feature words this device announces, shared with its clients and beacon; the server
    // declares its own and those of its features there. Empty: a set of the server's own.
    std::shared_ptr<PeerWords> words;
};

// Everything one peer server holds: its identity, its listener, the sessions of paired devices,
// the replay store, the write chain and the route table its features filled. Shared by the
// service that owns it and every request in progress, so that a request outliving the service
// still finds what it needs.
class PeerServerState : public std::enable_shared_from_this<PeerServerState> {
public:
    using Options = SecurePeerOptions;
    using Milliseconds = std::chrono::milliseconds;

    static constexpr quint16 kDefaultPort = 45678;
    static constexpr qint64 kIdleLimitSeconds = 900;
    static constexpr int kScopeLimit = 200;
    static constexpr qsizetype kBodyLimit = 16'384;
    static constexpr qint64 kCodeLifeSeconds = 300;
    static inline const QString kCommonName = QStringLiteral("Parvolan private device");
    // What the server itself offers every device: repeats answered once and parts resumed over
    // any of its roads, browsers relayed through a paired device, and direct connections.
    static inline const QStringList kOwnWords = {QStringLiteral("roads"), QStringLiteral("direct"),
                                                 QStringLiteral("relay")};

    // The identity as read from disk; `fresh` when this start made it.
    struct Identity {
        bool fresh = false;
        QByteArray certText;
        QByteArray keyBytes;
    };

    PeerServerState(QString identityDir, QString storageRoot, QString deviceId, Options options,
                    KnownDevices* known, TransferCenter* transfers);
    ~PeerServerState();

    // --- Life --------------------------------------------------------------------------------
    static Task<void> start(std::shared_ptr<PeerServerState> state);
    static Task<void> stop(std::shared_ptr<PeerServerState> state);
    // Stops listening at once and says nothing more: the owner is gone.
    void close();
    // Says nothing more of changes: the owner disposed of the server.
    void silence() { m_closed = true; }
    bool running() const { return m_server != nullptr; }
    quint16 boundPort() const;
    // Whether peers' connections are spoken by OpenSSL itself (bodies decrypted into their files
    // and sent from them on threads of their own), not Qt's socket.
    bool speaksOwnTls() const;
    QDateTime now() const;
    const Options& options() const { return m_options; }

    const QString& identityDir() const { return m_identityDir; }
    const QString& deviceId() const { return m_deviceId; }
    const QString& fingerprint() const { return m_fingerprint; }
    const QByteArray& certPem() const { return m_certPem; }
    const QByteArray& keyPem() const { return m_keyPem; }
    const LocalFilesService& files() const { return m_files; }
    // Where files other devices send land.
    QString receivedFolder() const;
    TransferCenter* transfers() const { return m_transfers; }
    FolderMetricsService& folderMetrics();

    // Called after each change of the sessions or of a session's features.
    std::function<void()> onChanges;
    // The owner's check of a browser relayed through a paired device: a refusal sentence, or
    // nothing to let the request through.
    std::function<Task<std::optional<QString>>(PeerRelayAsk)> relayGate;

    // --- The rotating pairing code -----------------------------------------------------------
    const QString& code() const { return m_code; }
    const QDateTime& codeExpires() const { return m_codeExpires; }
    int codeGeneration() const { return m_codeGeneration; }
    void rotateCode();

    // --- Features and routes -----------------------------------------------------------------
    // Adds the feature's rows and announces its words while this server lives.
    void registerFeature(std::shared_ptr<PeerFeature> feature);
    const QList<std::shared_ptr<PeerFeature>>& features() const { return m_features; }
    const PeerWords& words() const { return *m_options.words; }
    // One row of a test or a small feature without tables of its own.
    void installRoute(PeerRouteRule rule, PeerRoute route);
    // The request body as a JSON object; throws on a body too large, too slow or malformed.
    Task<QJsonObject> body(PeerCall call, qsizetype limit = kBodyLimit);
    // Answers with a JSON object, settling the call's replay record first.
    Task<void> json(PeerCall call, int status, QJsonObject body);
    // Every request the listener hands over goes through here.
    static Task<void> handle(std::shared_ptr<PeerServerState> state, http::Request& request, http::Response& response);

    // --- Sessions, permissions and scope -----------------------------------------------------
    const PeerSessions& sessions() const { return m_sessions; }
    // The live session under `token`, for features that keep their own marks on it; null when gone.
    PeerSession* findSession(const QString& token) { return m_sessions.find(token); }
    // Changes the permission of a live session; false when there is no such session.
    bool setPermission(const QString& token, PeerPermission permission) {
        PeerSession* session = m_sessions.find(token);
        if (session)
            session->permission = permission;
        return session != nullptr;
    }
    // Keeps a session under a fresh token and answers the token; `announce` tells the owner.
    QString openSession(PeerSession session, bool announce = true);
    // Ends the session and everything tied to its token; unknown tokens still rotate the code.
    void revoke(const QString& token);
    void pruneExpired();
    void emitChanges();

    Task<std::pair<std::optional<QStringList>, std::optional<QStringList>>>
    scopeOf(std::optional<QStringList> paths);
    static bool within(const QStringList& roots, const QString& path, bool strict = false);
    Task<void> checkScope(PeerSession session, QString path, bool newPath = false, bool strict = false);
    Task<QString> path(QString wirePath, std::optional<PeerSession> session = std::nullopt, bool strict = false);
    QString relative(const QString& absolute) const;
    static QJsonObject entry(const LocalEntry& entry, const QString& root);
    // How a client's address is written in sessions and pairing tables: IPv4 in dotted form
    // (also when it arrives IPv4-mapped), "unknown" when there is none.
    static QString addressText(const QHostAddress& address);

private:
    static Task<Identity> loadIdentity(std::shared_ptr<PeerServerState> state, std::optional<QString> stamp);
    static Task<void> settleIdentity(std::shared_ptr<PeerServerState> state, bool fresh,
                                     std::optional<QString> stamp);
    void listen(const Identity& identity);
    void newCode();
    void sweepReceived();

    static Task<void> routeRequest(std::shared_ptr<PeerServerState> state, PeerCall call);
    static Task<bool> relayAllowed(std::shared_ptr<PeerServerState> state, PeerCall call);
    static Task<void> dispatch(std::shared_ptr<PeerServerState> state, PeerCall call, const PeerRouteRow* row);
    static Task<void> write(std::shared_ptr<PeerServerState> state, PeerCall call, PeerRoute route,
                            bool waitWithoutLimit);
    static Task<bool> replayed(std::shared_ptr<PeerServerState> state, PeerCall call);
    Task<void> answerFailure(PeerCall call, std::exception_ptr failure);
    void settleReplay(const std::shared_ptr<PeerReplay>& replay, int status, const QJsonObject& body);
    const PeerRouteRow* rowFor(const http::Request& request, bool withoutSession) const;

    QString m_identityDir;
    QString m_deviceId;
    Options m_options;
    KnownDevices* m_known = nullptr;
    TransferCenter* m_transfers = nullptr;
    TransferCenter* m_offeredTransfers = nullptr;
    LocalFilesService m_files;
    QByteArray m_certPem;
    QByteArray m_keyPem;
    QString m_fingerprint;
    http::Server* m_server = nullptr;
    std::unique_ptr<QTimer> m_sweepTimer;
    std::unique_ptr<FolderMetricsService> m_folderMetrics;
    QString m_code;
    QDateTime m_codeExpires;
    int m_codeGeneration = 0;
    bool m_closed = false;
    bool m_ownerGone = false;

    PeerSessions m_sessions;
    QHash<QString, std::shared_ptr<PeerReplay>> m_replays;
    toolkit::Completer<void> m_mutations;
    QList<std::shared_ptr<PeerFeature>> m_features;
    QList<PeerRouteRow> m_rows;
};

} // namespace parvolan
