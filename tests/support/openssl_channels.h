#pragma once
// Driving a TLS channel of openssl_tls.h to the end of a step the way a socket thread does:
// try, and when the channel wants the descriptor, sleep in poll() until it is ready.

#include "app/core/http/openssl_tls.h"
#include "app/core/http/self_signed.h"

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace parvolan::test {

// Waits until `fd` is ready for what the channel asked; false after `timeoutMs`.
inline bool readyFor(int fd, http::TlsStep step, int timeoutMs = 5000) {
    pollfd ready{fd, short(step == http::TlsStep::wantWrite ? POLLOUT : POLLIN), 0};
    return ::poll(&ready, 1, timeoutMs) > 0;
}

// The handshake to its end: done, failed, or (after a silence of `timeoutMs`) wantRead/wantWrite.
inline http::TlsStep handshakeFully(http::TlsChannel& channel, int timeoutMs = 5000) {
    for (;;) {
        const http::TlsStep step = channel.handshake();
        if ((step != http::TlsStep::wantRead && step != http::TlsStep::wantWrite) ||
            !readyFor(channel.descriptor(), step, timeoutMs))
            return step;
    }
}

// Writes all of `bytes`; false when the connection failed or stayed full for `timeoutMs`.
inline bool writeFully(http::TlsChannel& channel, const QByteArray& bytes, int timeoutMs = 5000) {
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const http::TlsIo io = channel.write(bytes.constData() + sent, bytes.size() - sent);
        if (io.step == http::TlsStep::done)
            sent += io.bytes;
        else if (io.step == http::TlsStep::failed || io.step == http::TlsStep::closed ||
                 !readyFor(channel.descriptor(), io.step, timeoutMs))
            return false;
    }
    return true;
}

// Says goodbye and waits until it is out: on a full socket the goodbye waits for room, and a
// descriptor closed before then reads at the other end as a cut.
inline bool goodbyeFully(http::TlsChannel& channel, int timeoutMs = 5000) {
    for (;;) {
        const http::TlsStep step = channel.closeNotify();
        if (step != http::TlsStep::wantWrite)
            return step == http::TlsStep::done;
        if (!readyFor(channel.descriptor(), step, timeoutMs))
            return false;
    }
}

// A throw-away server identity for channel tests, made once per process (RSA keys are slow).
inline const SelfSignedIdentity& channelTestIdentity() {
    static const SelfSignedIdentity made = makeSelfSignedIdentity({QStringLiteral("127.0.0.1"), 2048, 1, "41"});
    return made;
}

// Both ends of one encrypted connection over a socket pair, their handshake done: the server
// presents `identity`, and the client trusts its leaf only.
struct ChannelEnds {
    std::unique_ptr<http::TlsChannel> server;
    std::unique_ptr<http::TlsChannel> client;
};

inline ChannelEnds handshakenChannels(const SelfSignedIdentity& identity) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ChannelEnds ends;
    ends.server = std::make_unique<http::TlsChannel>(http::TlsContext::server(identity.certPem, identity.keyPem), pair[0]);
    const QByteArray pinned = QSslCertificate(identity.certPem, QSsl::Pem).toDer();
    ends.client = std::make_unique<http::TlsChannel>(http::TlsContext::client(), pair[1],
                                                     [pinned](const QByteArray& leaf) { return leaf == pinned; });
    http::TlsStep atServer = http::TlsStep::failed;
    std::thread serverSide([&] { atServer = handshakeFully(*ends.server); });
    const http::TlsStep atClient = handshakeFully(*ends.client);
    serverSide.join();
    EXPECT_EQ(atServer, http::TlsStep::done) << ends.server->failure().toStdString();
    EXPECT_EQ(atClient, http::TlsStep::done) << ends.client->failure().toStdString();
    return ends;
}

} // namespace parvolan::test
