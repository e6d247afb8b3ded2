#include "app/services/peer/server/peer_server_state.h"
#include "app/core/async/detached.h"
#include "app/core/fs/paths.h"

#include "app/core/fs/config_service.h"
#include "app/core/http/http_server.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/transfers/abandoned_transfers.h"

#include <QCoroTimer>
#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

namespace parvolan {

namespace {

const QString kPeerServerStateTag = QStringLiteral("PeerHost");

} // namespace

// The stamp of this machine, read once per run (peer_identity.cpp).
std::function<Task<std::optional<QString>>()> defaultMachineStamp();

PeerServerState::PeerServerState(QString identityDir, QString storageRoot, QString deviceId, Options options,
                                 KnownDevices* known, TransferCenter* transfers)
    : m_identityDir(std::move(identityDir))
    , m_deviceId(std::move(deviceId))
    , m_options(std::move(options))
    , m_known(known)
    , m_offeredTransfers(transfers)
    , m_files(paths::normalisedAbsolute(storageRoot))
    , m_codeExpires(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) {
    // The chain starts completed: the first write goes at once.
    m_mutations.complete();
    if (!m_options.thisMachine)
        m_options.thisMachine = defaultMachineStamp();
    if (!m_options.words)
        m_options.words = std::make_shared<PeerWords>();
    m_options.words->declare(this, kOwnWords);
}

PeerServerState::~PeerServerState() {
    close();
}

void PeerServerState::close() {
    // What this server stood behind is no longer announced; a server made after it declares its own.
    m_options.words->withdraw(this);
    for (const auto& feature : std::as_const(m_features))
        m_options.words->withdraw(feature.get());
    m_closed = true;
    m_ownerGone = true;
    onChanges = nullptr;
    m_sweepTimer.reset();
    if (http::Server* server = std::exchange(m_server, nullptr)) {
        server->stop(true);
        server->deleteLater();
    }
}

QDateTime PeerServerState::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc();
}

quint16 PeerServerState::boundPort() const {
    return m_server ? m_server->serverPort() : kDefaultPort;
}

bool PeerServerState::speaksOwnTls() const {
    return m_server && m_server->options().tlsEngine == http::ServerOptions::TlsEngine::openssl;
}

void PeerServerState::rotateCode() {
    ++m_codeGeneration;
    newCode();
}

void PeerServerState::newCode() {
    m_code = peerSecret();
    m_codeExpires = now().addSecs(kCodeLifeSeconds);
}

void PeerServerState::emitChanges() {
    if (!m_closed && onChanges)
        onChanges();
}

FolderMetricsService& PeerServerState::folderMetrics() {
    if (!m_folderMetrics)
        m_folderMetrics = std::make_unique<FolderMetricsService>(m_files.root());
    return *m_folderMetrics;
}

void PeerServerState::registerFeature(std::shared_ptr<PeerFeature> feature) {
    for (PeerRouteRow& row : feature->routes())
        m_rows.append(std::move(row));
    m_options.words->declare(feature.get(), feature->words());
    m_features.append(std::move(feature));
}

void PeerServerState::installRoute(PeerRouteRule rule, PeerRoute route) {
    m_rows.removeIf([&](const PeerRouteRow& row) {
        return row.rule.path == rule.path && row.rule.method == rule.method && row.rule.prefix == rule.prefix;
    });
    if (route)
        m_rows.append(PeerRouteRow{std::move(rule), std::move(route)});
}

Task<void> PeerServerState::start(std::shared_ptr<PeerServerState> state) {
    if (state->m_server)
        co_return;
    const QString selfId = state->m_known ? state->m_known->selfId().value_or(QString()) : QString();
    const bool own = !state->m_deviceId.isEmpty() && state->m_deviceId == selfId;
    std::optional<QString> stamp;
    if (own && state->m_options.thisMachine) {
        try {
            stamp = co_await state->m_options.thisMachine();
        } catch (...) {
            // No stamp is not an error: the identity is then kept as it is.
            LoggingService::warning(QStringLiteral("The machine stamp could not be read"),
                                    kPeerServerStateTag, std::current_exception());
            stamp.reset();
        }
    }
    const Identity identity = co_await loadIdentity(state, stamp);
    if (own) {
        co_await settleIdentity(state, identity.fresh, stamp);
        state->m_transfers = state->m_offeredTransfers;
    }
    if (state->m_ownerGone)
        co_return; // the owner let go while the identity loaded
    state->listen(identity);
}

void PeerServerState::listen(const Identity& identity) {
    m_certPem = identity.certText;
    m_keyPem = identity.keyBytes;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QSslCertificate certificate(m_certPem, QSsl::Pem);
    const QSslKey key(m_keyPem, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        throw FileSystemException(QStringLiteral("The device identity cannot be used"), m_identityDir);
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    http::ServerOptions serverOptions;
    serverOptions.address = m_options.address;
    serverOptions.port = m_options.port;
    serverOptions.tls = tls;
    // Peers send and fetch bodies of GiBs here; no browser speaks to this port.
    serverOptions.tlsEngine = http::ServerOptions::TlsEngine::openssl;
    // The receive buffer is left to the system, which grows it, and the window with it, to the
    // link's rate. A fixed buffer turns that growing off, and the system caps a fixed buffer at
    // net.core.rmem_max, a fifth of a MiB on a stock kernel: the sender then waited for the
    // window on every short pause of this side. What the system acknowledged and this program
    // had not yet written when it dies is not lost: the sender asks how much of the part is on
    // disk and sends the rest again.
    // The listener holds the state only weakly: requests in progress hold it for themselves.
    std::weak_ptr<PeerServerState> weak = weak_from_this();
    auto* server = new http::Server(serverOptions, [weak](http::Request& request, http::Response& response) {
        return handle(weak.lock(), request, response);
    });
    QString error;
    if (!server->start(&error)) {
        delete server;
        throw FileSystemException(QStringLiteral("The peer server cannot listen: ") + error);
    }
    m_server = server;
    rotateCode();
    sweepReceived();
    m_sweepTimer = std::make_unique<QTimer>();
    m_sweepTimer->setSingleShot(true);
    QObject::connect(m_sweepTimer.get(), &QTimer::timeout, m_sweepTimer.get(), [weak] {
        if (const auto state = weak.lock())
            state->sweepReceived();
    });
    const auto after = m_options.abandonedAfter;
    m_sweepTimer->start(std::chrono::duration_cast<Milliseconds>(after + after / 10));
}

QString PeerServerState::receivedFolder() const {
    return m_options.receivedFolder.isEmpty()
               ? QDir(ConfigService::basePath()).filePath(QStringLiteral("Downloads/Parvolan"))
               : m_options.receivedFolder;
}

void PeerServerState::sweepReceived() {
    const QString folder = receivedFolder();
    // Nobody waits for the sweep: it only removes leftovers, and logs its own failure.
    startDetached(sweepAbandonedTransfers(folder, m_options.abandonedAfter), kPeerServerStateTag);
}

Task<void> PeerServerState::stop(std::shared_ptr<PeerServerState> state) {
    if (state->m_folderMetrics) {
        state->m_folderMetrics->dispose();
        state->m_folderMetrics.reset();
    }
    state->m_sessions.clear();
    for (const auto& feature : std::as_const(state->m_features))
        feature->stop();
    state->m_sweepTimer.reset();

    co_await QCoro::sleepFor(Milliseconds(0));
    ++state->m_codeGeneration;
    state->m_code.clear();

    if (http::Server* server = std::exchange(state->m_server, nullptr)) {
        server->stop(true);
        // Connections still unwinding hold the server; it goes once they have let go.
        server->deleteLater();
        co_await QCoro::sleepFor(Milliseconds(0));
    }
    state->emitChanges();
}

} // namespace parvolan
