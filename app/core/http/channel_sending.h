#pragma once

// The sending thread's half of a file sent over a connection whose TLS is OpenSSL's own
// (openssl_tls.h): the file is read into one buffer and OpenSSL encrypts straight from it onto
// the connection, with no socket object's write buffer in between; the records reach the system
// a quarter MiB at a time.

#include "app/core/http/channel_gate.h"
#include "app/core/async/task.h"
#include "app/core/http/openssl_tls.h"

#include <functional>
#include <memory>

namespace parvolan::http {

struct ChannelSendingEnd {
    // done: the system took every byte. answered: the other side said something before that
    // (with `endOnArrival`). closed: the connection ended or failed. quiet: it took nothing for
    // the quiet time. fileEnded/readFailed: the file had fewer bytes, or could not be read.
    // stopped: the caller asked to end.
    enum class How { done, answered, closed, quiet, fileEnded, readFailed, stopped } how = How::done;
    qint64 sent = 0; // the file's bytes the system took
    int error = 0;   // the system's error of a failed read
    // With `endOnArrival`, what the other side said, read as it came: a server that answers an
    // upload early and closes would otherwise have its answer lost under the writes that follow.
    QByteArray arrived;
};

struct ChannelSendingOptions {
    // A connection that takes nothing this long ends as quiet; -1 waits as long as it takes.
    int quietMs = -1;
    // Whether bytes from the other side end the sending: nothing more is written.
    bool endOnArrival = false;
    // For the caller's half: looked at on the calling thread with every report and at least every
    // quarter second; true stops the sending.
    std::function<bool()> stopped;
};

// On the sending thread: sends `length` bytes of the open file `fd` from `offset` on through
// `channel`. `sent` is told of the bytes the channel took (the system holds all but its last
// quarter MiB, and all of them once the sending is done), in order, on this thread, in steps of
// half a MiB and whenever the sending waits or ends; `gate` only stops it.
ChannelSendingEnd sendFileThroughChannel(TlsChannel& channel, int fd, qint64 offset, qint64 length, ChannelGate& gate,
                                         ChannelSendingOptions options, const std::function<void(qint64 bytes)>& sent);

// The caller's half, on the calling thread: the same sending from a thread of its own, `sent`
// told here, in order. The channel is the sending's until this completes: nothing else may call
// it or wait on its descriptor meanwhile. Throws what `sent` threw, once the thread let go. The
// thread holds the channel and reads through a descriptor of its own: should this frame go first,
// the thread ends on its own, and `fd` may be closed at once.
Task<ChannelSendingEnd> sendFileOverChannel(std::shared_ptr<TlsChannel> channel, int fd, qint64 offset, qint64 length,
                                            ChannelSendingOptions options, std::function<void(qint64 bytes)> sent);

} // namespace parvolan::http
