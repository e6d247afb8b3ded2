// The device identity of the peer server: the key and certificate other devices pin, the
// device id, and the stamp of the machine they were made on.

#include "app/core/store/atomic_file.h"
#include "app/core/async/task.h"
#include "app/core/http/self_signed.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <chrono>

namespace parvolan {

namespace {

const QString kKeyFile = QStringLiteral("peer-key.pem");
const QString kCertFile = QStringLiteral("peer-cert.pem");
const QString kIdFile = QStringLiteral("peer-id");
const QString kMachineFile = QStringLiteral("peer-machine");

struct Outcome {
    SecurePeerService::Identity identity;
    QString error;
};

// A kept value counts only when it is readable and has its exact form.
std::optional<QString> keptValue(const QString& path, const QRegularExpression& form) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return text;
}

const QRegularExpression& idForm() {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    return form;
}

const QRegularExpression& stampForm() {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return form;
}

// Whether the private key belongs to the certificate. The two files are written one after the
// other, so a crash between them can leave a pair that no TLS server could use.
bool keyFitsCertificate(const QByteArray& keyPem, const QByteArray& certPem) {
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    BIO* certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    const bool fits = key && cert && X509_check_private_key(cert, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return fits;
}

// Runs in a worker: decides fresh or reused, makes a fresh pair, writes it and reads the
// certificate back as it is on disk.
Outcome loadOrMake(QString dir, std::optional<QString> stamp) {
    Outcome out;
    const QString keyPath = QDir(dir).filePath(kKeyFile);
    const QString certPath = QDir(dir).filePath(kCertFile);
    bool fresh = !QFileInfo::exists(keyPath) || !QFileInfo::exists(certPath);
    if (!fresh && stamp) {
        const auto kept = keptValue(QDir(dir).filePath(kMachineFile), stampForm());
        fresh = kept && *kept != *stamp;
    }
    if (!fresh) {
        QFile key(keyPath);
        QFile cert(certPath);
        if (key.open(QIODevice::ReadOnly) && cert.open(QIODevice::ReadOnly))
            fresh = !keyFitsCertificate(key.readAll(), cert.readAll());
    }
    if (fresh) {
        try {
            const qint64 serial = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            const SelfSignedIdentity made = makeSelfSignedIdentity(
                {SecurePeerService::kCommonName, 2048, 3650, QByteArray::number(serial)});
            QString error;
            if (!writeFileAtomically(keyPath, made.keyPem, &error, {0600, {}}) ||
                !writeFileAtomically(certPath, made.certPem, &error, {0644, {}})) {
                out.error = error;
                return out;
            }
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
            return out;
        }
    }
    QFile cert(certPath);
    QFile key(keyPath);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("Cannot read the device identity in ") + dir;
        return out;
    }
    out.identity.fresh = fresh;
    out.identity.certText = cert.readAll();
    out.identity.keyBytes = key.readAll();
    return out;
}

QString certificateFingerprintOfPem(const QByteArray& pem) {
    QByteArray base64;
    for (const QByteArray& line : pem.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("---"))
            base64 += trimmed;
    }
    return certificateFingerprint(QByteArray::fromBase64(base64));
}

std::optional<QString> machineStampNow() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray id = file.readAll().trimmed().toUpper();
        if (id.isEmpty())
            continue;
        return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex());
    }
    return std::nullopt;
}

Task<std::optional<QString>> cachedMachineStamp() {
    // Computed once per run, a missing stamp included.
    static std::optional<std::optional<QString>> cached;
    if (!cached) {
        QFuture<std::optional<QString>> stamp = QtConcurrent::run(&machineStampNow);
        cached.emplace(co_await stamp);
    }
    co_return *cached;
}

bool writeValue(const QString& path, const QString& value, QString* error) {
    return writeFileAtomically(path, value.toUtf8(), error, {0600, {}});
}

} // namespace

std::function<Task<std::optional<QString>>()> SecurePeerService::thisMachine = &cachedMachineStamp;
std::function<void(QString)> SecurePeerService::keepOutOfBackups = [](QString) {};
std::chrono::seconds SecurePeerService::abandonedAfter{120};

Task<SecurePeerService::Identity> SecurePeerService::loadIdentity(bool own, std::optional<QString> stamp) {
    Q_UNUSED(own);
    if (!QDir().mkpath(m_identityDir))
        throw FileSystemException(QStringLiteral("Cannot create the identity folder"), m_identityDir);
    // Only this user may look inside: the private key lives here.
    ::chmod(QFile::encodeName(m_identityDir).constData(), 0700);
    QFuture<Outcome> loading = QtConcurrent::run(&loadOrMake, m_identityDir, stamp);
    const Outcome outcome = co_await loading;
    if (!outcome.error.isEmpty())
        throw FileSystemException(outcome.error, m_identityDir);
    m_fingerprint = certificateFingerprintOfPem(outcome.identity.certText);
    co_return outcome.identity;
}

Task<void> SecurePeerService::settleIdentity(bool fresh, std::optional<QString> stamp) {
    const QDir dir(m_identityDir);
    KnownDevices& known = KnownDevices::instance();
    std::optional<QString> kept;
    if (!fresh)
        kept = keptValue(dir.filePath(kIdFile), idForm());
    QString id;
    if (kept)
        id = *kept;
    else if (!fresh || known.madeHere(m_deviceId))
        id = m_deviceId;
    else
        id = KnownDevices::newId();

    QString error;
    if (!kept || id != *kept) {
        QFuture<bool> writing = QtConcurrent::run(&writeValue, dir.filePath(kIdFile), id, &error);
        if (!co_await writing)
            throw FileSystemException(QStringLiteral("Cannot save the device id: ") + error, m_identityDir);
    }
    if (stamp) {
        const auto keptStamp = fresh ? std::nullopt : keptValue(dir.filePath(kMachineFile), stampForm());
        if (fresh || keptStamp != stamp) {
            QFuture<bool> writing = QtConcurrent::run(&writeValue, dir.filePath(kMachineFile), *stamp, &error);
            if (!co_await writing)
                throw FileSystemException(QStringLiteral("Cannot save the machine stamp: ") + error, m_identityDir);
        }
    }
    if (id != m_deviceId) {
        m_deviceId = id;
        co_await known.useSelfId(id);
    }
    if (keepOutOfBackups) {
        try {
            keepOutOfBackups(m_identityDir);
        } catch (...) {
            // A folder that stays in backups is no reason to stay offline.
        }
    }
}

} // namespace parvolan
