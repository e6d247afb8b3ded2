#pragma once

// The socket thread's half of a body landed from a connection whose TLS is OpenSSL's own
// (openssl_tls.h): OpenSSL decrypts straight into the one bounded buffer, and the buffer goes to
// the file at its place. No socket object and no event loop: the thread sleeps in poll() on the
// connection and on a wake the caller rings when it approves more or stops.

#include "app/core/http/channel_gate.h"
#include "app/core/http/openssl_tls.h"
#include "app/core/http/tls_body_landing.h"

#include <QByteArray>

#include <functional>
#include <mutex>

namespace parvolan::http {

struct ChannelLandingEnd {
    enum class How { complete, closed, stopped, writeFailed } how = How::complete;
    int error = 0;      // the system's error of a failed write
    qint64 written = 0; // body bytes on disk
};

// On the landing thread: writes `held`, then the next bytes `channel` decrypts until the body is
// `length` long, into the open file `fd` from `offset` on, never reading past what `gate` allows.
// `landed` is told of the bytes on disk in order, on this thread. A connection that ends (however
// it ends) before the body is whole ends as closed, after what arrived is on disk. Bytes after the
// body stay in the channel, for the connection's next message. Landings into one file may share
// `turns`, held for each write: the file system lets one writer in at a time, and writers left to
// meet at its lock spin there, a core each. A landing that finds the turn taken keeps decrypting
// into its buffer (up to a quarter MiB) and waits for the turn only once that is full.
ChannelLandingEnd landFromChannel(TlsChannel& channel, const QByteArray& held, qint64 length, int fd, qint64 offset,
                                  ChannelGate& gate, const std::function<void(qint64 bytes)>& landed,
                                  std::mutex* turns = nullptr);

// The caller's half, on the calling thread: writes `held` and then the next `rest` bytes of
// `channel` into the open file `fd` from `offset` on, from a thread of its own, with the
// approvals, reports and ends of landBodyThroughTls. The channel is the landing's until this
// completes: nothing else may call it or wait on its descriptor meanwhile. Bytes after the body
// stay in it. Throws what `approve` or `landed` threw, once the thread let go. The thread holds
// the channel and writes through a descriptor of its own: should this frame go first, the thread
// ends on its own, never into another file opened under `fd`'s number.
Task<LandingEnd> landBodyThroughChannel(std::shared_ptr<TlsChannel> channel, QByteArray held, qint64 rest, int fd,
                                        qint64 offset, LandingOptions options);

} // namespace parvolan::http
