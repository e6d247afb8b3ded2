#pragma once
// A TLS server for tests of clients that trust one pinned certificate: the certificate of a
// throw-away identity, and a listener whose every connection the test answers by hand.

#include "app/core/http/self_signed.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <functional>

namespace parvolan::test {

// The SHA-256 of the identity's certificate, as a client pins it.
inline QString fingerprintOf(const SelfSignedIdentity& of) {
    return certificateFingerprint(QSslCertificate(of.certPem, QSsl::Pem).toDer());
}

// The server side's TLS: the identity's certificate and its key.
inline QSslConfiguration serverTlsOf(const SelfSignedIdentity& identity) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(identity.certPem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Rsa, QSsl::Pem));
    return tls;
}

// A server that answers every connection with `answer(socket)`, written by hand.
class RawTlsServer {
public:
    RawTlsServer(const QSslConfiguration& tls, std::function<void(QSslSocket*)> answer) {
        m_server.setSslConfiguration(tls);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this, answer] {
            auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection());
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] { ++closed; });
            answer(socket);
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }
    quint16 port() const { return m_server.serverPort(); }
    int closed = 0;

private:
    QSslServer m_server;
};

} // namespace parvolan::test
