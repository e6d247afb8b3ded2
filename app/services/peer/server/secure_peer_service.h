#pragma once

#include "app/services/peer/server/peer_server_state.h"

#include <QObject>

#include <memory>

namespace parvolan {

// The one HTTPS peer server of this device: its identity on disk, its listener, the sessions
// of paired devices and the route handler every request goes through. Features (pairing, …)
// join it with their own routes. Its work holds a shared state, so dropping the service while a
// start, a stop or a request is under way is safe: what remains ends quietly.
class SecurePeerService : public QObject {
    Q_OBJECT
public:
    using Options = SecurePeerOptions;
    using State = PeerServerState;
    using Milliseconds = std::chrono::milliseconds;

    static constexpr quint16 kDefaultPort = State::kDefaultPort;
    static constexpr qint64 kIdleLimitSeconds = State::kIdleLimitSeconds;
    static constexpr int kScopeLimit = State::kScopeLimit;
    static constexpr qsizetype kBodyLimit = State::kBodyLimit;
    static constexpr qint64 kCodeLifeSeconds = State::kCodeLifeSeconds;
    static inline const QString& kCommonName = State::kCommonName;

    // `known` tells whether this server speaks for this device; `transfers` is offered to the
    // routes of this device's own server (none for a server of another identity).
    SecurePeerService(QString identityDir, QString storageRoot, QString deviceId, KnownDevices& known,
                      TransferCenter* transfers, Options options = {}, QObject* parent = nullptr);
    ~SecurePeerService() override;

    Task<void> start() { return State::start(m_state); }
    Task<void> stop() { return State::stop(m_state); }
    Task<void> dispose() { return disposed(m_state); }

    // What features and tests reach: the state outlives this object while work holds it.
    const std::shared_ptr<State>& state() const { return m_state; }
    void registerFeature(std::shared_ptr<PeerFeature> feature) { m_state->registerFeature(std::move(feature)); }
    void installRoute(PeerRouteRule rule, PeerRoute route) { m_state->installRoute(std::move(rule), std::move(route)); }
    void setRelayGate(std::function<Task<std::optional<QString>>(PeerRelayAsk)> gate) {
        m_state->relayGate = std::move(gate);
    }

    bool running() const { return m_state->running(); }
    quint16 boundPort() const { return m_state->boundPort(); }
    bool speaksOwnTls() const { return m_state->speaksOwnTls(); }
    const QString& deviceId() const { return m_state->deviceId(); }
    const QString& fingerprint() const { return m_state->fingerprint(); }
    const QByteArray& certPem() const { return m_state->certPem(); }
    const QByteArray& keyPem() const { return m_state->keyPem(); }
    const QString& identityDir() const { return m_state->identityDir(); }
    const LocalFilesService& files() const { return m_state->files(); }
    TransferCenter* transfers() const { return m_state->transfers(); }
    QDateTime now() const { return m_state->now(); }

    const QString& code() const { return m_state->code(); }
    const QDateTime& codeExpires() const { return m_state->codeExpires(); }
    int codeGeneration() const { return m_state->codeGeneration(); }
    void rotateCode() { m_state->rotateCode(); }

    const PeerSessions& sessions() const { return m_state->sessions(); }
    QString openSession(PeerSession session) { return m_state->openSession(std::move(session)); }
    void revoke(const QString& token) { m_state->revoke(token); }
    bool setPermission(const QString& token, PeerPermission permission) {
        return m_state->setPermission(token, permission);
    }
    void pruneExpired() { m_state->pruneExpired(); }

    Task<std::pair<std::optional<QStringList>, std::optional<QStringList>>> scopeOf(std::optional<QStringList> paths) {
        return m_state->scopeOf(std::move(paths));
    }
    Task<void> checkScope(PeerSession session, QString path, bool newPath = false, bool strict = false) {
        return m_state->checkScope(std::move(session), std::move(path), newPath, strict);
    }
    Task<QString> path(QString wirePath, std::optional<PeerSession> session = std::nullopt, bool strict = false) {
        return m_state->path(std::move(wirePath), std::move(session), strict);
    }
    QString relative(const QString& absolute) const { return m_state->relative(absolute); }

    Task<QJsonObject> body(PeerCall call, qsizetype limit = kBodyLimit) { return m_state->body(call, limit); }
    Task<void> json(PeerCall call, int status, QJsonObject body) { return m_state->json(call, status, body); }

signals:
    // After each change of the sessions or of a session's features.
    void changes();

private:
    static Task<void> disposed(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
