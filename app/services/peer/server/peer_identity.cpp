// The device identity of the peer server: the key and certificate other devices pin, the
// device id, and the stamp of the machine they were made on.

#include "app/core/store/atomic_file.h"
#include "app/core/async/task.h"
#include "app/core/http/self_signed.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/core/async/worker.h"
#include "app/services/peer/server/peer_server_state.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <chrono>

namespace parvolan {

namespace {

// These names are the on-disk layout. Renaming either PEM file makes the existing pair look
// missing, so a new one is made and its fingerprint no longer matches what other devices pinned.
const QString kKeyFile = QStringLiteral("peer-key.pem");
const QString kCertFile = QStringLiteral("peer-cert.pem");
const QString kIdFile = QStringLiteral("peer-id");
const QString kMachineFile = QStringLiteral("peer-machine");

// An empty error means success, and loadIdentity tests exactly that, so every failing path must
// set a text. The identity is filled only at the end of loadOrMake.
struct Outcome {
    PeerServerState::Identity identity;
    QString error;
};

// A kept value counts only when it is readable and has its exact form.
std::optional<QString> keptValue(const QString& path, const QRegularExpression& form) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Trimming lets a value followed by a newline still match the anchored form.
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return text;
}

// The function-local static compiles the pattern once, and its initialization is thread-safe,
// which matters because workers call this. Only lowercase hex passes.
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
    // The BIO reads the caller's bytes in place without copying them, so both arrays must outlive
    // it.
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    BIO* certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    // A PEM that did not parse leaves a null pointer and counts as not fitting, which makes
    // loadOrMake replace the pair.
    const bool fits = key && cert && X509_check_private_key(cert, key) == 1;
    // These free functions accept null, so one cleanup path serves every partial failure above.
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
    if (!QDir().mkpath(dir)) {
        out.error = QStringLiteral("Cannot create the identity folder");
        return out;
    }
    // Only this user may look inside: the private key lives here.
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const QString keyPath = QDir(dir).filePath(kKeyFile);
    const QString certPath = QDir(dir).filePath(kCertFile);
    // One missing file is enough to remake both, since half a pair is useless.
    bool fresh = !QFileInfo::exists(keyPath) || !QFileInfo::exists(certPath);
    if (!fresh && stamp) {
        // Only a readable stamp that differs means another machine. With a missing or malformed
        // one the pair is kept, and settleIdentity writes the stamp afterwards.
        const auto kept = keptValue(QDir(dir).filePath(kMachineFile), stampForm());
        fresh = kept && *kept != *stamp;
    }
    if (!fresh) {
        // A file that exists but cannot be opened leaves fresh false, so the key is not
        // overwritten here and the read further down reports the error instead.
        QFile key(keyPath);
        QFile cert(certPath);
        if (key.open(QIODevice::ReadOnly) && cert.open(QIODevice::ReadOnly))
            fresh = !keyFitsCertificate(key.readAll(), cert.readAll());
    }
    if (fresh) {
        try {
            // Microseconds since the epoch give certificates made at different times different
            // serials, although they share one common name.
            const qint64 serial = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            const SelfSignedIdentity made = makeSelfSignedIdentity(
                {PeerServerState::kCommonName, 2048, 3650, QByteArray::number(serial)});
            QString error;
            // The key goes first, and if that fails the certificate is left alone. If only the
            // certificate fails, the new key sits beside an old or absent certificate, and the
            // next start detects that and makes a new pair.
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

// Drops the BEGIN and END lines, joins the rest and decodes it, so the fingerprint covers the
// binary certificate and not its text layout. Body lines "MIIB" and "AAAA" become "MIIBAAAA",
// which is 6 bytes.
QString certificateFingerprintOfPem(const QByteArray& pem) {
    QByteArray base64;
    for (const QByteArray& line : pem.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("---"))
            base64 += trimmed;
    }
    return certificateFingerprint(QByteArray::fromBase64(base64));
}

// Tries the paths in order and skips one that is unreadable or empty. Without a result, loadOrMake
// makes no machine comparison and settleIdentity writes no stamp.
std::optional<QString> machineStampNow() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Upper-casing before hashing makes the same id in different letter case give the same
        // stamp.
        const QByteArray id = file.readAll().trimmed().toUpper();
        if (id.isEmpty())
            continue;
        // The 32 hash bytes become 64 lowercase hex digits, the form stampForm demands when the
        // stamp is read back.
        return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex());
    }
    return std::nullopt;
}

Task<std::optional<QString>> cachedMachineStamp() {
    // Computed once per run, a missing stamp included.
    static std::optional<std::optional<QString>> cached;
    if (!cached) {
        std::optional<QString> stamp = co_await inWorker(&machineStampNow);
        // The outer optional says whether the lookup ran, the inner one what it found. emplace
        // fills the outer one even for an empty stamp.
        cached.emplace(std::move(stamp));
    }
    co_return *cached;
}

// Nothing when written, else why not.
std::optional<QString> writeValue(const QString& path, const QString& value) {
    QString error;
    if (writeFileAtomically(path, value.toUtf8(), &error, {0600, {}}))
        return std::nullopt;
    return error;
}

// What the identity folder keeps besides the key pair, read in one go.
struct KeptValues {
    // Empty when the file is missing, unreadable or malformed; settleIdentity treats these alike.
    std::optional<QString> id;
    std::optional<QString> stamp;
};

KeptValues keptValues(QString dir) {
    return {keptValue(QDir(dir).filePath(kIdFile), idForm()), keptValue(QDir(dir).filePath(kMachineFile), stampForm())};
}

} // namespace

std::function<Task<std::optional<QString>>()> defaultMachineStamp() {
    return &cachedMachineStamp;
}

// The state is taken by value so the coroutine keeps it alive across the await. The worker gets
// only copies of the folder and the stamp and never touches the state.
Task<PeerServerState::Identity> PeerServerState::loadIdentity(std::shared_ptr<PeerServerState> state,
                                                              std::optional<QString> stamp) {
    const QString dir = state->m_identityDir;
    auto work = [dir, stamp] { return loadOrMake(dir, stamp); };
    const Outcome outcome = co_await inWorker(std::move(work));
    if (!outcome.error.isEmpty())
        throw FileSystemException(outcome.error, dir);
    // Set only after success; when the load throws, the previous fingerprint stays.
    state->m_fingerprint = certificateFingerprintOfPem(outcome.identity.certText);
    co_return outcome.identity;
}

Task<void> PeerServerState::settleIdentity(std::shared_ptr<PeerServerState> state, bool fresh,
                                           std::optional<QString> stamp) {
    const QString dirPath = state->m_identityDir;
    const QDir dir(dirPath);
    // Stays empty for a fresh pair, so an id file left in the folder is ignored then.
    KeptValues kept;
    if (!fresh) {
        auto work = [dirPath] { return keptValues(dirPath); };
        kept = co_await inWorker(std::move(work));
    }
    // A reused pair keeps its stored id, or the current one if the file gave none. A fresh pair
    // keeps the current id only when the known devices say it was made here; otherwise, as in a
    // folder copied from another machine, it gets a new one.
    QString id;
    if (kept.id)
        id = *kept.id;
    else if (!fresh || (state->m_known && state->m_known->madeHere(state->m_deviceId)))
        id = state->m_deviceId;
    else
        id = KnownDevices::newId();

    if (!kept.id || id != *kept.id) {
        const QString path = dir.filePath(kIdFile);
        auto work = [path, id] { return writeValue(path, id); };
        const std::optional<QString> error = co_await inWorker(std::move(work));
        if (error)
            throw FileSystemException(QStringLiteral("Cannot save the device id: ") + *error, dirPath);
    }
    // The stamp must be written after the id. Were it first, a crash in between would let the next
    // start accept the pair as this machine's and pick up the old id from the file. An empty kept
    // stamp also differs from a present one, so it is filled in here.
    if (stamp && (fresh || kept.stamp != stamp)) {
        const QString path = dir.filePath(kMachineFile);
        const QString value = *stamp;
        auto work = [path, value] { return writeValue(path, value); };
        const std::optional<QString> error = co_await inWorker(std::move(work));
        if (error)
            throw FileSystemException(QStringLiteral("Cannot save the machine stamp: ") + *error, dirPath);
    }
    // Memory changes only after the writes succeeded, so a failed save never leaves an id in use
    // that the disk lacks.
    if (id != state->m_deviceId) {
        state->m_deviceId = id;
        if (state->m_known)
            co_await state->m_known->useSelfId(id);
    }
    if (state->m_options.keepOutOfBackups) {
        try {
            state->m_options.keepOutOfBackups(dirPath);
        } catch (...) {
            // A folder that stays in backups is no reason to stay offline.
            LoggingService::warning(QStringLiteral("The identity folder stays in backups"), QStringLiteral("PeerHost"),
                                    std::current_exception());
        }
    }
}

} // namespace parvolan
