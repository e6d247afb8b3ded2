#include "app/core/http/http_sendfile.h"

#include "toolkit/completer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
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

// Watches the socket's descriptor for room in its send buffer, one wait after another, with one
// notifier and one timer for the whole file: made afresh for every wait they cost more than the
// wait itself once the socket is full many times over a large file. Qt's own write notifier is
// off while its write buffer is empty, so this one is the only one watching for writing.
class RoomWatch {
public:
    RoomWatch(QTcpSocket* socket, int descriptor)
        : m_notifier(descriptor, QSocketNotifier::Write) {
        m_notifier.setEnabled(false);
        m_timer.setSingleShot(true);
        // Wakes are posted to the notifier: none outlives the watch, and the waiting coroutine
        // never resumes inside a signal of the socket.
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] {
            m_notifier.setEnabled(false);
            wakeLater(Room::Ready);
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, &m_notifier, [this] { wakeLater(Room::Closed); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &m_notifier, [this] { wakeLater(Room::Closed); });
        QObject::connect(socket, &QObject::destroyed, &m_notifier, [this] { wakeLater(Room::Closed); });
        QObject::connect(&m_timer, &QTimer::timeout, &m_notifier, [this] { wakeLater(Room::Timeout); });
    }

    Task<Room> wait(Milliseconds timeout) {
        m_woken = toolkit::Completer<Room>();
        m_notifier.setEnabled(true);
        m_timer.start(timeout);
        const Room room = co_await m_woken;
        m_timer.stop();
        m_notifier.setEnabled(false);
        co_return room;
    }

private:
    void wakeLater(Room room) {
        toolkit::Completer<Room> woken = m_woken;
        QMetaObject::invokeMethod(
            &m_notifier, [woken, room]() mutable { woken.complete(room); }, Qt::QueuedConnection);
    }

    QSocketNotifier m_notifier;
    QTimer m_timer;
    toolkit::Completer<Room> m_woken;
};

Task<Room> roomToSend(std::optional<RoomWatch>& room, QTcpSocket* socket, int descriptor, Milliseconds timeout) {
    if (!room)
        room.emplace(socket, descriptor);
    co_return co_await room->wait(timeout);
}

} // namespace

Task<qint64> sendFileToSocket(QTcpSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                              std::function<void(qint64 bytes)> written) {
    const QPointer<QTcpSocket> alive(socket);
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    // The kernel reads further ahead for a file read from start to end.
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);
    // Made at the first wait: a file the send buffer takes whole never needs one.
    std::optional<RoomWatch> room;
    qint64 sent = 0;
    while (sent < length) {
        // The socket may have been aborted while this waited (the server stopping): its
        // descriptor is then closed, or already another file's.
        if (!alive || alive->state() != QAbstractSocket::ConnectedState || alive->socketDescriptor() != descriptor)
            throw ConnectionClosed();
        off_t at = static_cast<off_t>(offset + sent);
        const qint64 asked = std::min(length - sent, kSendPiece);
        const ssize_t got = sendfileWithoutSigpipe(descriptor, fd, &at, static_cast<size_t>(asked));
        Room ready = Room::Ready;
        if (got > 0) {
            sent += got;
            if (written)
                written(got);
            if (got < asked) {
                // The send buffer filled up: asking again would only hear EAGAIN. Waiting for
                // room gives the event loop its turn as well.
                ready = co_await roomToSend(room, socket, descriptor, timeout);
            } else {
                co_await nextTurn();
                continue;
            }
        } else if (got == 0) {
            throw std::runtime_error("the file ended early");
        } else {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                ready = co_await roomToSend(room, socket, descriptor, timeout);
            } else if (sent == 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)) {
                // A file the kernel cannot send this way: the caller sends it through the socket.
                co_return 0;
            } else if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
                throw ConnectionClosed();
            } else {
                throw std::runtime_error("cannot send the file: " + std::string(std::strerror(error)));
            }
        }
        if (ready != Room::Ready) {
            if (alive)
                alive->abort();
            throw ConnectionClosed();
        }
    }
    co_return sent;
}

} // namespace parvolan::http
