/*
 * Proves that a server holds one particular certificate by making TLS connections that trust no
 * authority at all. Each try runs in proveOnce(), where the socket's signals and a timer settle
 * one shared outcome that the coroutine awaits. holdsCertificate() repeats unreachable tries
 * within two separate budgets, one for quick failures and one for slow ones, and stops at once on
 * a proof or a refusal.
 */
#include "app/core/http/certificate_proof.h"

#include "app/core/http/tls_policy.h"
#include "toolkit/completer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <QCoroTimer>

#include <memory>

namespace parvolan::http {

namespace {

enum class ProofOutcome { holds, refused, unreachable };

// One TLS connection that trusts nothing but the certificate with `fingerprint`.
Task<ProofOutcome> proveOnce(QString host, int port, QString fingerprint, std::chrono::milliseconds limit) {
    // Deleted later, never inside one of its own signals.
    std::shared_ptr<QSslSocket> socket(new QSslSocket, [](QSslSocket* gone) {
        // Disconnecting comes first, so that abort() cannot call back into the handlers below.
        QObject::disconnect(gone, nullptr, nullptr, nullptr);
        gone->abort();
        gone->deleteLater();
    });
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // With no authorities, verification of a presented certificate fails and raises sslErrors, so
    // the fingerprint check there decides.
    config.setCaCertificates({});
    restrictToStrongTls(config);
    socket->setSslConfiguration(config);
    socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    toolkit::Completer<ProofOutcome> outcome;
    QSslSocket* raw = socket.get();
    QObject::connect(raw, &QSslSocket::sslErrors, raw, [raw, fingerprint](const QList<QSslError>& errors) {
        const QByteArray digest =
            QCryptographicHash::hash(raw->peerCertificate().toDer(), QCryptographicHash::Sha256).toHex();
        // The digest is plain lower-case hex, so a fingerprint may be in either case but must
        // carry no separators.
        if (!raw->peerCertificate().isNull() && QString::fromLatin1(digest) == fingerprint.toLower())
            raw->ignoreSslErrors(errors);
    });
    QObject::connect(raw, &QSslSocket::encrypted, raw, [outcome]() mutable { outcome.complete(ProofOutcome::holds); });
    QObject::connect(raw, &QSslSocket::errorOccurred, raw, [outcome](QAbstractSocket::SocketError error) mutable {
        const bool refused = error == QAbstractSocket::SslHandshakeFailedError;
        outcome.complete(refused ? ProofOutcome::refused : ProofOutcome::unreachable);
    });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, [outcome]() mutable { outcome.complete(ProofOutcome::unreachable); });
    limitTimer.start(limit);
    raw->connectToHostEncrypted(host, quint16(port));
    const ProofOutcome result = co_await outcome;
    co_return result;
}

} // namespace

Task<bool> holdsCertificate(QString host, int port, QString fingerprint, CertificateProofOptions options) {
    int quick = 0;
    int slow = 0;
    for (;;) {
        QElapsedTimer took;
        took.start();
        const ProofOutcome outcome = co_await proveOnce(host, port, fingerprint, options.wait);
        if (outcome == ProofOutcome::holds)
            co_return true;
        if (outcome == ProofOutcome::refused || (options.givenUp && options.givenUp()))
            co_return false;
        // With the default pause of 500 ms, a connection refused after 10 ms counts as quick and
        // is retried after the pause; one that runs to its 5 s limit counts as slow and is retried
        // immediately.
        if (took.elapsed() < options.pause.count()) {
            if (++quick >= 2)
                co_return false;
            co_await QCoro::sleepFor(options.pause);
        } else if (++slow >= 3) {
            co_return false;
        }
    }
}

} // namespace parvolan::http
