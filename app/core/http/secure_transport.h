#pragma once

// What a server's encrypted connection does besides being a socket: its side of the handshake,
// what its engine still holds for the system, and lending the connection to a thread of its own
// for a large body. One kind per TLS engine, chosen where the server makes the socket, so the
// connection itself never asks which engine it has.

#include "app/core/async/task.h"
#include "app/core/http/http_message.h"
#include "app/core/http/tls_body_landing.h"

#include <QByteArray>

#include <functional>
#include <memory>

class QSslSocket;
class QTcpSocket;

namespace parvolan::http {

class ChannelSocket;

class SecureTransport {
public:
    virtual ~SecureTransport() = default;

    // The server's side of the handshake, to its end: false when it failed or took longer.
    virtual Task<bool> handshake(Milliseconds limit) = 0;
    // Encrypted bytes the engine holds that the system has not taken yet.
    virtual qint64 encryptedPending() const = 0;
    // As landBodyThroughTls: `held` and then `rest` more bytes of the connection into `fd`.
    virtual Task<LandingEnd> land(QByteArray held, qint64 rest, int fd, qint64 offset, LandingOptions options) = 0;
    // As Connection::sendFile: after what the socket holds, all `length` bytes or a failure.
    virtual Task<qint64> sendFile(int fd, qint64 offset, qint64 length, Milliseconds timeout,
                                  std::function<void(qint64 bytes)> written) = 0;
};

// TLS spoken by Qt's socket; the bodies go through its engine on a socket thread.
std::unique_ptr<SecureTransport> qtTransport(QSslSocket* socket);
// TLS spoken by OpenSSL on the descriptor; the bodies go straight between the file and OpenSSL.
std::unique_ptr<SecureTransport> channelTransport(ChannelSocket* socket);

} // namespace parvolan::http
