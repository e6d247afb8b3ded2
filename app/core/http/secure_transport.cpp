#include "app/core/http/secure_transport.h"

#include "app/core/async/deadline.h"
#include "app/core/http/channel_landing.h"
#include "app/core/http/channel_sending.h"
#include "app/core/http/channel_socket.h"
#include "app/core/http/http_tls_pump.h"
#include "app/core/http/posted_wake.h"

#include <QScopeGuard>
#include <QSslSocket>

#include <cstring>
#include <optional>

namespace parvolan::http {

namespace {

// Both engines' sockets start the server's side with startServerEncryption() and say encrypted().
template <typename Socket> Task<bool> serverHandshake(Socket* socket, Milliseconds limit) {
    toolkit::Completer<bool> done;
    QList<QMetaObject::Connection> links;
    links << QObject::connect(socket, &Socket::encrypted, socket, [socket, done] { wakeLater(socket, done, true); });
    links << QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                              [socket, done] { wakeLater(socket, done, false); });
    links << QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                              [socket, done] { wakeLater(socket, done, false); });
    // Every wake above is posted, so none is missed while encryption starts.
    socket->startServerEncryption();
    bool ok = socket->isEncrypted();
    if (!ok)
        ok = co_await withDeadline(done, limit, false);
    for (const auto& link : links)
        QObject::disconnect(link);
    co_return ok;
}

class QtTransport final : public SecureTransport {
public:
    explicit QtTransport(QSslSocket* socket)
        : m_socket(socket) {}

    Task<bool> handshake(Milliseconds limit) override { return serverHandshake(m_socket, limit); }
    qint64 encryptedPending() const override { return m_socket->encryptedBytesToWrite(); }
    Task<LandingEnd> land(QByteArray held, qint64 rest, int fd, qint64 offset, LandingOptions options) override {
        return landBodyThroughTls(m_socket, std::move(held), rest, fd, offset, std::move(options));
    }
    Task<qint64> sendFile(int fd, qint64 offset, qint64 length, Milliseconds timeout,
                          std::function<void(qint64)> written) override {
        return sendFileThroughTls(m_socket, fd, offset, length, timeout, std::move(written));
    }

private:
    QSslSocket* m_socket;
};

class ChannelTransport final : public SecureTransport {
public:
    explicit ChannelTransport(ChannelSocket* socket)
        : m_socket(socket) {}

    Task<bool> handshake(Milliseconds limit) override { return serverHandshake(m_socket, limit); }
    qint64 encryptedPending() const override { return 0; }

    Task<LandingEnd> land(QByteArray held, qint64 rest, int fd, qint64 offset, LandingOptions options) override {
        // What the socket already decrypted is the body's first, as far as the body goes; the
        // thread reads the rest from the channel.
        const QByteArray decrypted = m_socket->read(std::min(rest, m_socket->bytesAvailable()));
        held += decrypted;
        rest -= decrypted.size();
        // Nothing watches a lent channel: a close asked meanwhile (the server stops, the
        // connection is aborted) ends the body here, as it would on a socket of its own.
        options.stopped = [socket = m_socket, stopped = std::move(options.stopped)] {
            return socket->recalled() || (stopped && stopped());
        };
        // Given back once the landing ended, whichever way: its thread has let go of the channel
        // then. A frame destroyed before that leaves it lent, to a thread that may still use it.
        std::optional<LandingEnd> end;
        try {
            end = co_await landBodyThroughChannel(m_socket->lend(), std::move(held), rest, fd, offset, std::move(options));
        } catch (...) {
            m_socket->giveBack();
            throw;
        }
        m_socket->giveBack();
        co_return *end;
    }

    Task<qint64> sendFile(int fd, qint64 offset, qint64 length, Milliseconds timeout,
                          std::function<void(qint64)> written) override {
        if (length <= 0)
            co_return 0;
        // The answer's head leaves first, so the bytes keep their order.
        if (!co_await flushed(timeout)) {
            m_socket->abort();
            throw ConnectionClosed();
        }
        ChannelSendingOptions options;
        options.quietMs = timeout > Milliseconds(0) ? int(timeout.count()) : -1;
        options.stopped = [socket = m_socket] { return socket->recalled(); };
        // Given back once the sending ended, whichever way, as a landing's channel is.
        ChannelSendingEnd end;
        try {
            end = co_await sendFileOverChannel(m_socket->lend(), fd, offset, length, options, std::move(written));
        } catch (...) {
            m_socket->giveBack();
            throw;
        }
        m_socket->giveBack();
        using How = ChannelSendingEnd::How;
        switch (end.how) {
        case How::done:
            co_return end.sent;
        case How::answered:
        case How::closed:
        case How::quiet:
        case How::stopped:
            m_socket->abort();
            throw ConnectionClosed();
        case How::fileEnded:
            throw std::runtime_error("the file ended early");
        case How::readFailed:
            throw std::runtime_error("cannot read the file: " + std::string(std::strerror(end.error)));
        }
        co_return end.sent;
    }

private:
    // Waits until the socket wrote all it holds; false when the connection ended or took nothing
    // for `timeout`.
    Task<bool> flushed(Milliseconds timeout) {
        while (m_socket->bytesToWrite() > 0) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                co_return false;
            toolkit::Completer<bool> moved;
            QList<QMetaObject::Connection> links;
            links << QObject::connect(m_socket, &QIODevice::bytesWritten, m_socket,
                                      [this, moved] { wakeLater(m_socket, moved, true); });
            links << QObject::connect(m_socket, &QAbstractSocket::disconnected, m_socket,
                                      [this, moved] { wakeLater(m_socket, moved, false); });
            const bool wrote = co_await withDeadline(moved, timeout > Milliseconds(0) ? timeout : Milliseconds(60'000), false);
            for (const auto& link : links)
                QObject::disconnect(link);
            if (!wrote)
                co_return false;
        }
        co_return m_socket->state() == QAbstractSocket::ConnectedState;
    }

    ChannelSocket* m_socket;
};

} // namespace

std::unique_ptr<SecureTransport> qtTransport(QSslSocket* socket) {
    return std::make_unique<QtTransport>(socket);
}

std::unique_ptr<SecureTransport> channelTransport(ChannelSocket* socket) {
    return std::make_unique<ChannelTransport>(socket);
}

} // namespace parvolan::http
