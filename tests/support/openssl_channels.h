#pragma once
// Driving a TLS channel of openssl_tls.h to the end of a step the way a socket thread does:
// try, and when the channel wants the descriptor, sleep in poll() until it is ready.

#include "app/core/http/openssl_tls.h"

#include <poll.h>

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

} // namespace parvolan::test
