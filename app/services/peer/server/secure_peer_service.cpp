#include "app/services/peer/server/secure_peer_service.h"
#include "app/core/async/task.h"

#include "app/core/http/http_server.h"
#include "app/core/fs/config_service.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/core/log/logging_service.h"
#include "app/services/transfers/abandoned_transfers.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/transfers/transfer_center.h"

#include <QCoroTimer>
#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QtConcurrent>

#include <openssl/rand.h>

namespace parvolan {

namespace {

QString normalisedRoot(const QString& root) {
    return QDir::cleanPath(QDir(root).absolutePath());
}

} // namespace

SecurePeerService::SecurePeerService(QString identityDir, QString storageRoot, QString deviceId, Options options,
                                     QObject* parent)
    : QObject(parent)
    , m_identityDir(std::move(identityDir))
    , m_deviceId(std::move(deviceId))
    , m_options(std::move(options))
    , m_files(normalisedRoot(storageRoot))
    , m_codeExpires(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) {
    // The chains start completed: the first write and the first owner question go at once.
    m_mutations.complete();
    m_approvals.complete();
    installPairingRoutes();
}

SecurePeerService::~SecurePeerService() {
    if (m_server) {
        m_server->stop(true);
        m_server->deleteLater();
    }
}

QDateTime SecurePeerService::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc();
}

quint16 SecurePeerService::boundPort() const {
    return m_server ? m_server->serverPort() : kDefaultPort;
}

QString SecurePeerService::secret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("The secure random source failed");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QSet<QString> SecurePeerService::parseFeatures(const QString& header) {
    QSet<QString> words;
    for (const QString& part : header.split(QLatin1Char(','))) {
        if (words.size() >= 16)
            break;
        const QString candidate = part.trimmed();
        if (isPeerFeatureWord(candidate))
            words.insert(candidate);
    }
    return words;
}

void SecurePeerService::rotateCode() {
    ++m_codeGeneration;
    newCode();
}

void SecurePeerService::newCode() {
    m_code = secret();
    m_codeExpires = now().addSecs(kCodeLifeSeconds);
}

void SecurePeerService::emitChanges() {
    if (!m_closed)
        emit changes();
}

FolderMetricsService& SecurePeerService::folderMetrics() {
    if (!m_folderMetrics)
        m_folderMetrics = std::make_unique<FolderMetricsService>(m_files.root());
    return *m_folderMetrics;
}

void SecurePeerService::installRoute(const QString& path, PeerRoute route) {
    if (route)
        m_routes.insert(path, std::move(route));
    else
        m_routes.remove(path);
}

Task<void> SecurePeerService::start() {
    if (m_server)
        co_return;
    const QString selfId = KnownDevices::instance().selfId().value_or(QString());
    const bool own = !m_deviceId.isEmpty() && m_deviceId == selfId;
    std::optional<QString> stamp;
    if (own && thisMachine) {
        try {
            stamp = co_await thisMachine();
        } catch (...) {
            stamp.reset(); // no stamp is not an error: the identity is then kept as it is
        }
    }
    const Identity identity = co_await loadIdentity(own, stamp);
    if (own) {
        co_await settleIdentity(identity.fresh, stamp);
        if (!m_transfers)
            m_transfers = &TransferCenter::instance();
    }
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
    auto* server = new http::Server(
        serverOptions, [this](http::Request& request, http::Response& response) { return handle(request, response); },
        this);
    QString error;
    if (!server->start(&error)) {
        delete server;
        throw FileSystemException(QStringLiteral("The peer server cannot listen: ") + error);
    }
    m_server = server;
    rotateCode();
    sweepReceived();
    delete m_sweepTimer;
    m_sweepTimer = new QTimer(this);
    m_sweepTimer->setSingleShot(true);
    connect(m_sweepTimer, &QTimer::timeout, this, [this] { sweepReceived(); });
    m_sweepTimer->start(std::chrono::duration_cast<Milliseconds>(abandonedAfter + abandonedAfter / 10));
}

void SecurePeerService::sweepReceived() {
    const QString folder = m_options.receivedFolder.isEmpty()
                               ? QDir(ConfigService::basePath()).filePath(QStringLiteral("Downloads/Parvolan"))
                               : m_options.receivedFolder;
    // Nobody waits for the sweep: it only removes leftovers and never fails.
    QFuture<void> sweep = QtConcurrent::run(&sweepAbandonedTransfersIn, folder, abandonedAfter);
    Q_UNUSED(sweep);
}

void SecurePeerService::finishInbox(const QString& grantId) {
    const auto grant = inboxGrants.take(grantId);
    if (!grant)
        return;
    if (grant->timer)
        grant->timer->stop();
    if (!grant->saved.isEmpty() && onReceived)
        onReceived(grant->session, grant->saved);
}

Task<void> SecurePeerService::stop() {
    QPointer<SecurePeerService> self(this);
    if (m_folderMetrics) {
        m_folderMetrics->dispose();
        m_folderMetrics.reset();
    }
    for (const QString& id : inboxGrants.keys())
        finishInbox(id);
    const auto disconnected = [] {
        return std::make_exception_ptr(FileSystemException(QStringLiteral("Device disconnected")));
    };
    for (auto it = joinedOffers.begin(); it != joinedOffers.end();) {
        (*it)->answered.completeError(disconnected());
        (*it)->fetched.completeError(disconnected());
        it = (*it)->finished ? joinedOffers.erase(it) : std::next(it);
    }
    m_sessions.clear();
    viewerEvents.clear();
    for (const auto& open : std::as_const(viewerOpens))
        open->acknowledged.completeError(disconnected());
    viewerOpens.clear();
    receivedPreviews.clear();
    for (const auto& answers : std::as_const(openFileAnswers)) {
        for (const auto& answer : answers) {
            answer->waiter.complete();
            if (answer->endNow)
                answer->endNow();
        }
    }
    openFileAnswers.clear();
    nearbyAsks.clear();
    for (const auto& table : {invites, invitesInUse}) {
        for (const auto& invite : table) {
            invite->cancelled = true;
            invite->release.complete(false);
        }
    }
    invites.clear();
    invitesInUse.clear();
    delete m_sweepTimer;
    m_sweepTimer = nullptr;
    receiveParts.clear();
    goneParts.clear();
    receiveLanes.clear();
    receiveStripes.clear();

    co_await QCoro::sleepFor(Milliseconds(0));
    if (!self)
        co_return;
    ++m_codeGeneration;
    m_code.clear();

    if (http::Server* server = std::exchange(m_server, nullptr)) {
        server->stop(true);
        // Connections still unwinding hold the server; it goes once they have let go.
        server->deleteLater();
        co_await QCoro::sleepFor(Milliseconds(0));
        if (!self)
            co_return;
    }
    emitChanges();
}

Task<void> SecurePeerService::dispose() {
    co_await stop();
    m_closed = true;
}

} // namespace parvolan
