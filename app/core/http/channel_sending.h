#pragma once

// The sending thread's half of a file sent over a connection whose TLS is OpenSSL's own
// (openssl_tls.h): the file is read into one buffer and OpenSSL encrypts straight from it onto
// the connection, with no socket object's write buffer in between.

#include "app/core/http/channel_gate.h"
#include "app/core/http/openssl_tls.h"

#include <functional>

namespace parvolan::http {

struct ChannelSendingEnd {
    // done: the system took every byte. closed: the connection ended or failed. quiet: it took
    // nothing for the quiet time. fileEnded/readFailed: the file had fewer bytes, or could not be
    // read. stopped: the caller asked to end.
    enum class How { done, closed, quiet, fileEnded, readFailed, stopped } how = How::done;
    qint64 sent = 0; // the file's bytes the system took
    int error = 0;   // the system's error of a failed read
};

// On the sending thread: sends `length` bytes of the open file `fd` from `offset` on through
// `channel`. `sent` is told of the bytes the system took, in order, on this thread. A connection
// that takes nothing for `quietMs` (-1: no limit) ends as quiet; `gate` only stops it.
ChannelSendingEnd sendFileThroughChannel(TlsChannel& channel, int fd, qint64 offset, qint64 length, ChannelGate& gate,
                                         int quietMs, const std::function<void(qint64 bytes)>& sent);

} // namespace parvolan::http
