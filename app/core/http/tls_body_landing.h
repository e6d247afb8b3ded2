#pragma once

// A body of known length read off an encrypted connection and written into a file by the thread
// that decrypts it. Handed to the event loop first, every byte of a large body crossed three
// threads and was copied twice before the disk saw it, and decrypting on the event loop shared
// one core with everything else the program does. Here the socket goes to a socket thread, which
// decrypts into one bounded buffer and writes it at its place in the file; the calling thread
// hears only how many bytes are on disk, and decides how far the thread may go.

#include "app/core/async/task.h"

#include <QByteArray>

#include <chrono>
#include <functional>

class QSslSocket;

namespace parvolan::http {

struct LandingOptions {
    // Bytes the thread may read past those already approved; approvals come in steps of half.
    qint64 ahead = 8 * 1024 * 1024;
    // How often the caller looks at `stopped` and at the silence of the connection.
    std::chrono::milliseconds tick{250};
    // A body silent this long ends as broken.
    std::chrono::milliseconds stall{60'000};
    // Called before bytes that would make the file `upTo` long may be read; throws to refuse
    // them, which ends the landing with that failure once the thread has stopped.
    std::function<Task<void>(qint64 upTo)> approve;
    // Bytes now on disk, in order from the first position; called on the calling thread. It may
    // throw to refuse what follows, as `approve` does.
    std::function<void(qint64 bytes)> landed;
    // Looked at with every write and every tick: true ends the landing as broken.
    std::function<bool()> stopped;
};

struct LandingEnd {
    bool complete = false; // the whole body is on disk
    int writeError = 0;    // the system's error of a failed write, else 0
    qint64 landed = 0;     // bytes written at and after the first position
};

// Writes `held` and then the next `rest` bytes of `socket` into the open file `fd` from
// `offset` on, on a socket thread. The socket lives on the calling thread and is touched by
// nothing else until this completes; it comes back there, with its parent, whatever happened:
// bytes after the body stay in it. A connection that closes or goes silent, or `stopped`, ends
// it as not complete; a failed write names its error. Throws what `approve` threw.
Task<LandingEnd> landBodyThroughTls(QSslSocket* socket, QByteArray held, qint64 rest, int fd, qint64 offset,
                                    LandingOptions options);

} // namespace parvolan::http
