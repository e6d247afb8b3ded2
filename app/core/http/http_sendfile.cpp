#include "app/core/http/http_sendfile.h"

#include "app/core/async/deadline.h"
#include "toolkit/completer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/sendfile.h>

namespace parvolan::http {

namespace {

// At most this much per call: the kernel sends what the socket buffer has room for, and the
// event loop gets a turn between calls.
constexpr qint64 kSendPiece = 4 * 1024 * 1024;

// sendfile has no MSG_NOSIGNAL: a client that went away would raise SIGPIPE, which ends the
// process. The signal is held back for this thread around the call, and one the call raised is
// taken off again before it is let through.
ssize_t sendfileWithoutSigpipe(int out, int in, off_t* offset, size_t count) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
    const ssize_t sent = ::sendfile(out, in, offset, count);
    const int error = errno;
    if (sent < 0 && error == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return sent;
}

// Resumes on a later turn of the event loop, so other connections are served between pieces.
Task<void> nextTurn() {
    toolkit::Completer<void> turn;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
    co_await turn;
}

enum class Room { Ready, Closed, Timeout };

// Waits until the socket's send buffer has room again. Qt's own write notifier is off while its
// write buffer is empty, so this one is the only one watching the descriptor for writing.
Task<Room> roomToSend(QTcpSocket* socket, int descriptor, Milliseconds timeout) {
    toolkit::Completer<Room> woken;
    QSocketNotifier notifier(descriptor, QSocketNotifier::Write);
    // Wakes are posted to the notifier: none outlives the wait, and the coroutine never resumes
    // inside a signal of the socket.
    const auto wakeLater = [&notifier, woken](Room room) {
        QMetaObject::invokeMethod(
            &notifier, [woken, room]() mutable { woken.complete(room); }, Qt::QueuedConnection);
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&notifier, wakeLater] {
        notifier.setEnabled(false);
        wakeLater(Room::Ready);
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, &notifier, [wakeLater] { wakeLater(Room::Closed); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &notifier, [wakeLater] { wakeLater(Room::Closed); });
    QObject::connect(socket, &QObject::destroyed, &notifier, [wakeLater] { wakeLater(Room::Closed); });
    const Room room = co_await withDeadline(woken, timeout, Room::Timeout);
    co_return room;
}

} // namespace

Task<qint64> sendFileToSocket(QTcpSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                              std::function<void(qint64 bytes)> written) {
    const QPointer<QTcpSocket> alive(socket);
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    // The kernel reads further ahead for a file read from start to end.
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);
    qint64 sent = 0;
    while (sent < length) {
        // The socket may have been aborted while this waited (the server stopping): its
        // descriptor is then closed, or already another file's.
        if (!alive || alive->state() != QAbstractSocket::ConnectedState || alive->socketDescriptor() != descriptor)
            throw ConnectionClosed();
        off_t at = static_cast<off_t>(offset + sent);
        const ssize_t got = sendfileWithoutSigpipe(descriptor, fd, &at,
                                                   static_cast<size_t>(std::min(length - sent, kSendPiece)));
        if (got > 0) {
            sent += got;
            if (written)
                written(got);
            co_await nextTurn();
            continue;
        }
        if (got == 0)
            throw std::runtime_error("the file ended early");
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            const Room room = co_await roomToSend(socket, descriptor, timeout);
            if (room == Room::Ready)
                continue;
            if (alive)
                alive->abort();
            throw ConnectionClosed();
        }
        // A file the kernel cannot send this way: the caller sends it through the socket.
        if (sent == 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP))
            co_return 0;
        if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
            throw ConnectionClosed();
        throw std::runtime_error("cannot send the file: " + std::string(std::strerror(error)));
    }
    co_return sent;
}

} // namespace parvolan::http
