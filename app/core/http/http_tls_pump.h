#pragma once

// A file's bytes sent over an encrypted connection from a thread of their own. Encrypting is
// most of the cost of a large answer over TLS; done on the event loop, every connection that
// carries a file shares one core, and several connections striping one file go no faster than
// one. For the length of the file the connection's socket moves to a sending thread, which reads
// the file and writes it through the socket's TLS engine, and then comes back.

#include "app/core/async/task.h"
#include "app/core/http/http_message.h"

#include <functional>

class QSslSocket;

namespace parvolan::http {

// Sends `length` bytes of the open file `fd` from `offset` on the encrypted `socket`, after what
// the socket still holds. The socket must live on the calling thread and nothing else may touch it
// until this completes; its parent is kept. `written` is told on the calling thread, in order, of
// the bytes the socket took. It completes once the system took every byte, so the socket comes
// back with nothing queued for the calling thread to encrypt. Throws ConnectionClosed when the
// client goes away or takes nothing for `timeout`, and std::runtime_error when the file cannot
// be read or ends early.
Task<qint64> sendFileThroughTls(QSslSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                                std::function<void(qint64 bytes)> written);

} // namespace parvolan::http
