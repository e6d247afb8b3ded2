#pragma once

// The socket thread's half of a body landed from a connection whose TLS is OpenSSL's own
// (openssl_tls.h): OpenSSL decrypts straight into the one bounded buffer, and the buffer goes to
// the file at its place. No socket object and no event loop: the thread sleeps in poll() on the
// connection and on a wake the caller rings when it approves more or stops.

#include "app/core/http/openssl_tls.h"

#include <QByteArray>

#include <atomic>
#include <functional>

namespace parvolan::http {

// What the caller and the landing thread share: how far the thread may read, and whether to stop.
class LandingGate {
public:
    LandingGate();
    ~LandingGate();
    LandingGate(const LandingGate&) = delete;
    LandingGate& operator=(const LandingGate&) = delete;

    // The thread may read until the body is `bodyBytes` long.
    void allow(qint64 bodyBytes);
    void stop();
    qint64 allowed() const { return m_allowed; }
    bool stopped() const { return m_stopped; }

    enum class Woke { ready, rung, timeout };
    // For the landing thread: sleeps until `fd` is ready for `events` (none: only the gate), the
    // caller rang, or `timeoutMs` passed (-1: no limit).
    Woke wait(int fd, short events, int timeoutMs);

private:
    void ring();

    int m_wake = -1; // an eventfd
    std::atomic<qint64> m_allowed{0};
    std::atomic_bool m_stopped{false};
};

struct ChannelLandingEnd {
    enum class How { complete, closed, stopped, writeFailed } how = How::complete;
    int error = 0;      // the system's error of a failed write
    qint64 written = 0; // body bytes on disk
};

// On the landing thread: writes `held`, then the next bytes `channel` decrypts until the body is
// `length` long, into the open file `fd` from `offset` on, never reading past what `gate` allows.
// `landed` is told of the bytes on disk in order, on this thread. A connection that ends (however
// it ends) before the body is whole ends as closed, after what arrived is on disk. Bytes after the
// body stay in the channel, for the connection's next message.
ChannelLandingEnd landFromChannel(TlsChannel& channel, const QByteArray& held, qint64 length, int fd, qint64 offset,
                                  LandingGate& gate, const std::function<void(qint64 bytes)>& landed);

} // namespace parvolan::http
