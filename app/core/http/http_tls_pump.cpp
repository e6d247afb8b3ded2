#include "app/core/http/http_tls_pump.h"

#include "app/core/http/socket_threads.h"

#include "toolkit/completer.h"

#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// The socket is handed a slice at a time and kept at most a few slices ahead of the wire: the
// TLS engine encrypts what was queued since its last turn in one go, through scratch buffers
// as large as that queue, and small queues let those buffers be reused.
constexpr qint64 kSlice = 64 * 1024;
constexpr qint64 kHighWater = 256 * 1024;
// The caller hears of progress in steps of this size, each a hop to its thread.
constexpr qint64 kReportStep = 1024 * 1024;

enum class End { Done, Closed, Quiet, FileEnded, ReadFailed, Halted };

struct Outcome {
    End end = End::Done;
    qint64 sent = 0;
    int error = 0;
};

ssize_t readAt(int fd, char* into, qint64 length, qint64 offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, into, size_t(length), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Lives on a sending thread while it feeds the socket, then hands the socket back to its home
// thread and goes. Every wake is queued, never run inside the socket's own signals: the TLS engine
// goes on using its session after a signal returns, and the socket may move threads at the end.
class Pump : public QObject {
public:
    // Made on the socket's home thread; start() runs on the sending thread.
    Pump(QSslSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout, QThread* home,
         std::shared_ptr<std::atomic_bool> halt, std::function<void(qint64)> progress,
         std::function<void(Outcome)> done)
        : m_socket(socket)
        , m_halt(std::move(halt))
        , m_fd(fd)
        , m_offset(offset)
        , m_length(length)
        , m_timeout(timeout)
        , m_home(home)
        , m_progress(std::move(progress))
        , m_done(std::move(done)) {}

    void start() {
        m_buffer = std::make_unique<char[]>(size_t(kSlice));
        const auto moved = [this] {
            m_quiet.start(m_timeout);
            fill();
        };
        connect(m_socket, &QIODevice::bytesWritten, this, moved, Qt::QueuedConnection);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, moved, Qt::QueuedConnection);
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { end(End::Closed); }, Qt::QueuedConnection);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { end(End::Closed); }, Qt::QueuedConnection);
        m_quiet.setSingleShot(true);
        connect(&m_quiet, &QTimer::timeout, this, [this] { end(End::Quiet); });
        m_quiet.start(m_timeout);
        ::posix_fadvise(m_fd, m_offset, m_length, POSIX_FADV_SEQUENTIAL);
        fill();
    }

private:
    qint64 pending() const { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); }

    void fill() {
        if (m_ended)
            return;
        if (m_halt->load()) {
            end(End::Halted);
            return;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            end(End::Closed);
            return;
        }
        while (m_sent < m_length && pending() < kHighWater) {
            const ssize_t got = readAt(m_fd, m_buffer.get(), std::min(kSlice, m_length - m_sent), m_offset + m_sent);
            if (got <= 0) {
                end(got == 0 ? End::FileEnded : End::ReadFailed, got == 0 ? 0 : errno);
                return;
            }
            // The caller hears of the bytes before they leave, so that it has heard of all of
            // them before anything the other side does on receiving them can reach it.
            m_sent += got;
            report(m_sent >= m_length);
            if (m_socket->write(m_buffer.get(), got) != got) {
                end(End::Closed);
                return;
            }
        }
        // Done once the system took everything: bytes still queued in the socket would be
        // encrypted and written by its home thread, the event loop, after it went back there.
        if (m_sent >= m_length && pending() == 0)
            end(End::Done);
    }

    void report(bool all) {
        const qint64 unreported = m_sent - m_reported;
        if (unreported > 0 && (all || unreported >= kReportStep)) {
            m_reported = m_sent;
            m_progress(unreported);
        }
    }

    void end(End how, int error = 0) {
        if (m_ended)
            return;
        m_ended = true;
        m_quiet.stop();
        report(true);
        m_socket->disconnect(this);
        m_socket->moveToThread(m_home);
        m_done(Outcome{how, m_sent, error});
        deleteLater();
    }

    QSslSocket* m_socket;
    std::shared_ptr<std::atomic_bool> m_halt; // set by the caller to end early
    int m_fd;
    qint64 m_offset;
    qint64 m_length;
    Milliseconds m_timeout;
    QThread* m_home;
    std::function<void(qint64)> m_progress;
    std::function<void(Outcome)> m_done;
    std::unique_ptr<char[]> m_buffer;
    QTimer m_quiet{this};
    qint64 m_sent = 0;
    qint64 m_reported = 0;
    bool m_ended = false;
};

} // namespace

Task<qint64> sendFileThroughTls(QSslSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                                std::function<void(qint64 bytes)> written) {
    if (length <= 0)
        co_return 0;
    // Everything the sending thread says comes here as posted calls, in the order it said them;
    // the last is the outcome, so this outlives every one of them.
    QObject relay;
    toolkit::Completer<Outcome> finished;
    auto halt = std::make_shared<std::atomic_bool>(false);
    // A caller's count may refuse to go on (its transfer was stopped): that ends the sending,
    // and the refusal is what this answers, never an exception inside the event loop.
    // One callback for every report, never a copy per report: a caller's count may keep its
    // running total inside it. The count and its refusal stay in this call, on this thread, and
    // the sending thread holds only their address, used by posted calls that run here while
    // `relay` lives. Were the sending thread to share them, the pump going there would drop the
    // last hold on a count that keeps objects of this thread (a held send's timer): they would
    // end on the wrong thread, and their timers would stay registered here to fire on freed memory.
    struct Caller {
        std::function<void(qint64)> written;
        std::exception_ptr refusal;
    };
    Caller caller{std::move(written), nullptr};
    Caller* const here = &caller;
    const bool counting = bool(caller.written);
    const auto progress = [&relay, here, counting, halt](qint64 bytes) {
        if (!counting)
            return;
        const auto tell = [here, halt, bytes] {
            if (here->refusal)
                return;
            try {
                here->written(bytes);
            } catch (...) {
                here->refusal = std::current_exception();
                halt->store(true);
            }
        };
        QMetaObject::invokeMethod(&relay, tell, Qt::QueuedConnection);
    };
    const auto done = [&relay, finished](Outcome outcome) {
        QMetaObject::invokeMethod(
            &relay, [finished, outcome]() mutable { finished.complete(outcome); }, Qt::QueuedConnection);
    };
    QObject* parent = socket->parent();
    socket->setParent(nullptr);
    auto* pump = new Pump(socket, fd, offset, length, timeout, socket->thread(), halt, progress, done);
    QThread* sending = nextSocketThread();
    socket->moveToThread(sending);
    pump->moveToThread(sending);
    QMetaObject::invokeMethod(pump, [pump] { pump->start(); }, Qt::QueuedConnection);
    const Outcome outcome = co_await finished;
    socket->setParent(parent);
    if (caller.refusal)
        std::rethrow_exception(caller.refusal);
    switch (outcome.end) {
    case End::Done:
        co_return outcome.sent;
    case End::Closed:
    case End::Quiet:
    case End::Halted:
        socket->abort();
        throw ConnectionClosed();
    case End::FileEnded:
        throw std::runtime_error("the file ended early");
    case End::ReadFailed:
        throw std::runtime_error("cannot read the file: " + std::string(std::strerror(outcome.error)));
    }
    co_return outcome.sent;
}

} // namespace parvolan::http
