#pragma once

// A file's bytes handed to a plain TCP socket by the kernel (sendfile): they go from the page
// cache to the socket without passing through this process, and without a socket write buffer
// in between. Only for a socket that is not encrypted and whose own write buffer is empty.

#include "app/core/async/task.h"
#include "app/core/http/http_message.h"

#include <functional>

class QTcpSocket;

namespace parvolan::http {

// Sends `length` bytes of the open file `fd` from `offset` on `socket`, waiting for room in the
// socket's send buffer up to `timeout` each time, and giving the event loop a turn between
// pieces. `written` (when set) is told every piece. Answers how many bytes went; fewer than
// `length` only when the kernel cannot send this file that way before the first byte (the caller
// then sends the rest its own way). Throws ConnectionClosed when the client goes or stalls, and
// std::runtime_error when the file ends early.
Task<qint64> sendFileToSocket(QTcpSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                              std::function<void(qint64 bytes)> written);

} // namespace parvolan::http
