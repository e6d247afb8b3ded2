#pragma once

// A small HTTPS client for peer-server tests: one request per connection, the server's
// certificate pinned by its SHA-256, the answer split into status, headers and JSON body.

#include "app/core/http/self_signed.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>

#include <memory>

namespace parvolan::test {

// One key for the whole program: making RSA keys is slow and these tests are not about it.
inline const SelfSignedIdentity& sharedPeerIdentity() {
    static const SelfSignedIdentity identity =
        makeSelfSignedIdentity({SecurePeerService::kCommonName, 2048, 3650, "1700000000000000"});
    return identity;
}

// Puts the shared identity where a peer server looks for its own; answers whether it could.
inline bool writePeerIdentity(const QString& folder) {
    QDir().mkpath(folder);
    for (const auto& [name, bytes] : {std::pair{"/peer-key.pem", sharedPeerIdentity().keyPem},
                                      std::pair{"/peer-cert.pem", sharedPeerIdentity().certPem}}) {
        QFile file(folder + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

struct PeerAnswer {
    int status = 0;
    QByteArray head;
    QJsonObject body;
    QByteArray raw;

    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    QString error() const { return body.value(QStringLiteral("error")).toString(); }
};

// A request in flight; the answer is complete once the server closed the connection. `from`
// picks the client's own address (any 127.0.0.x works on Linux loopback), so one test can
// speak as several devices.
class PeerRequestInFlight {
public:
    PeerRequestInFlight(quint16 port, const QString& fingerprint, QByteArray request, const QHostAddress& from = {}) {
        QObject::connect(&m_socket, &QSslSocket::sslErrors, [this, fingerprint](const QList<QSslError>& errors) {
            const QByteArray der = m_socket.peerCertificate().toDer();
            if (QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex() == fingerprint.toLatin1())
                m_socket.ignoreSslErrors(errors);
        });
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this, request] { m_socket.write(request); });
        QObject::connect(&m_socket, &QSslSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QSslSocket::disconnected, [this] { m_done = true; });
        QObject::connect(&m_socket, &QSslSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
            m_received += m_socket.readAll();
            m_done = true;
        });
        if (!from.isNull())
            m_socket.bind(from);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    bool done() const { return m_done; }
    QSslSocket& socket() { return m_socket; }

    PeerAnswer answer() {
        runUntil([this] { return m_done; }, 10'000);
        PeerAnswer out;
        out.raw = m_received;
        const qsizetype split = m_received.indexOf("\r\n\r\n");
        out.head = m_received.left(split);
        const QList<QByteArray> statusLine = out.head.split('\n').value(0).split(' ');
        out.status = statusLine.value(1).toInt();
        QByteArray body = split < 0 ? QByteArray() : m_received.mid(split + 4);
        if (out.header("transfer-encoding").contains("chunked")) {
            QByteArray plain;
            while (!body.isEmpty()) {
                const qsizetype end = body.indexOf("\r\n");
                const int size = body.left(end).toInt(nullptr, 16);
                if (size <= 0)
                    break;
                plain += body.mid(end + 2, size);
                body = body.mid(end + 2 + size + 2);
            }
            body = plain;
        }
        out.body = QJsonDocument::fromJson(body).object();
        return out;
    }

private:
    QSslSocket m_socket;
    QByteArray m_received;
    bool m_done = false;
};

// The largest buffer the kernel may grow one side of a TCP socket to (the last of the three
// numbers under /proc/sys/net/ipv4), or 6 MiB, Linux's usual largest, where it cannot be read.
inline qint64 largestTcpBuffer(const char* name) {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return 6 << 20;
    const QList<QByteArray> numbers = file.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 largest = numbers.isEmpty() ? 0 : numbers.last().toLongLong(&ok);
    return ok && largest > 0 ? largest : 6 << 20;
}

// What may still reach a reader on this machine's loopback after the server stopped sending:
// both sockets' kernel buffers at their largest, and a margin for the server's own queue ahead
// of the wire and the bytes it sent before it heard of the stop.
inline qint64 loopbackBytesInFlight() {
    return largestTcpBuffer("tcp_rmem") + largestTcpBuffer("tcp_wmem") + (8 << 20);
}

// A read of a large answer that counts its bytes and keeps none of them.
class CountingRead {
public:
    CountingRead(quint16 port, const QString& fingerprint, const QByteArray& request) {
        QObject::connect(&m_socket, &QSslSocket::sslErrors, [this, fingerprint](const QList<QSslError>& errors) {
            const QByteArray der = m_socket.peerCertificate().toDer();
            if (QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex() == fingerprint.toLatin1())
                m_socket.ignoreSslErrors(errors);
        });
        QObject::connect(&m_socket, &QSslSocket::encrypted, [this, request] { m_socket.write(request); });
        QObject::connect(&m_socket, &QSslSocket::readyRead, [this] { m_bytes += m_socket.readAll().size(); });
        QObject::connect(&m_socket, &QSslSocket::disconnected, [this] { m_done = true; });
        QObject::connect(&m_socket, &QSslSocket::errorOccurred, [this](QAbstractSocket::SocketError) { m_done = true; });
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    qint64 bytes() const { return m_bytes; }
    bool done() const { return m_done; }
    void abort() { m_socket.abort(); }

    // Whether the read ends before more than `moreBytes` further bytes arrive. Once a server
    // stopped, what the kernels already hold still comes, at the pace of a slow reader (a busy
    // machine, a sanitizer build); a server that went on sending passes the bound long before
    // the wait is up.
    bool endsWithin(qint64 moreBytes, int timeoutMs = 20'000) {
        const qint64 from = m_bytes;
        runUntil([&] { return m_done || m_bytes - from > moreBytes; }, timeoutMs);
        return m_done && m_bytes - from <= moreBytes;
    }

private:
    QSslSocket m_socket;
    qint64 m_bytes = 0;
    bool m_done = false;
};

struct OutgoingPeerRequest {
    QByteArray method = "GET";
    QByteArray path = "/";
    QString token;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

inline QByteArray peerRequestBytes(const OutgoingPeerRequest& outgoing) {
    QByteArray out = outgoing.method + ' ' + outgoing.path + " HTTP/1.1\r\nHost: peer\r\nConnection: close\r\n";
    if (!outgoing.token.isEmpty())
        out += "Authorization: Bearer " + outgoing.token.toLatin1() + "\r\n";
    for (const auto& [name, value] : outgoing.headers)
        out += name + ": " + value + "\r\n";
    if (!outgoing.body.isEmpty() || outgoing.method == "POST")
        out += "Content-Length: " + QByteArray::number(outgoing.body.size()) + "\r\n";
    return out + "\r\n" + outgoing.body;
}

inline std::unique_ptr<PeerRequestInFlight> sendPeer(quint16 port, const QString& fingerprint,
                                                     const OutgoingPeerRequest& outgoing, const QHostAddress& from = {}) {
    return std::make_unique<PeerRequestInFlight>(port, fingerprint, peerRequestBytes(outgoing), from);
}

inline PeerAnswer askPeer(quint16 port, const QString& fingerprint, const OutgoingPeerRequest& outgoing,
                          const QHostAddress& from = {}) {
    return sendPeer(port, fingerprint, outgoing, from)->answer();
}

} // namespace parvolan::test
