#include "app/core/http/tls_body_landing.h"

#include "app/core/fs/reserve_blocks.h"
#include "app/core/http/landing_caller.h"
#include "app/core/http/socket_threads.h"

#include <QSslSocket>
#include <QThread>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// The socket holds at most this much decrypted (and as much still encrypted) while the thread
// waits for an approval or a write, so that the sender is held back by the network and not by
// this program's memory. Small, because what keeps the link busy while this thread is away is
// the system's receive window, and every byte held here is lost if the program dies.
constexpr qint64 kLandingSocketBuffer = 256 * 1024;

// What the calling thread and the socket thread share.
class LandingControl {
public:
    void allow(qint64 bodyBytes) {
        m_allowed = bodyBytes;
        wake();
    }
    void stop() {
        m_stopped = true;
        wake();
    }
    qint64 allowed() const { return m_allowed; }
    bool stopped() const { return m_stopped; }

    // For the socket thread: the object wakes are posted to, or none once it ended.
    void setLander(QObject* lander) {
        const std::lock_guard<std::mutex> held(m_lock);
        m_lander = lander;
    }
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }

private:
    void wake() {
        const std::lock_guard<std::mutex> held(m_lock);
        // Posted while the lander exists; a lander deleted before the call runs takes it along.
        if (m_lander)
            QMetaObject::invokeMethod(m_lander, m_wake, Qt::QueuedConnection);
    }

    std::mutex m_lock;
    QObject* m_lander = nullptr;
    std::function<void()> m_wake;
    std::atomic<qint64> m_allowed{0};
    std::atomic_bool m_stopped{false};
};

enum class Ending { complete, closed, stopped, writeFailed };

// Lives on a socket thread for the rest of one body, then hands the socket back and goes.
class Lander : public QObject {
public:
    // The socket thread counts this body as under way while it lives.
    std::shared_ptr<void> turn;

    Lander(QSslSocket* socket, QByteArray held, qint64 length, int fd, qint64 offset, QThread* home,
           std::shared_ptr<LandingControl> control, std::function<void(qint64)> landed,
           std::function<void(Ending, int)> ended)
        : m_socket(socket)
        , m_home(home)
        , m_held(std::move(held))
        , m_length(length)
        , m_fd(fd)
        , m_offset(offset)
        , m_control(std::move(control))
        , m_landed(std::move(landed))
        , m_ended(std::move(ended)) {}

    void start() {
        m_buffer = std::make_unique<char[]>(size_t(kLandingBuffer));
        m_readBuffer = m_socket->readBufferSize();
        m_socket->setReadBufferSize(kLandingSocketBuffer);
        connect(m_socket, &QIODevice::readyRead, this, &Lander::readMore);
        // The end of the connection is looked at after the socket's own signal has returned.
        connect(m_socket, &QAbstractSocket::disconnected, this, &Lander::closed, Qt::QueuedConnection);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &Lander::closed, Qt::QueuedConnection);
        m_short.setSingleShot(true);
        connect(&m_short, &QTimer::timeout, this, [this] {
            if (!m_done)
                flush();
        });
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            m_closed = true;
        // The file is written from front to back: the system may read ahead of nothing and
        // write back early. Its blocks are set aside at once rather than write by write.
        ::posix_fadvise(m_fd, m_offset, m_length, POSIX_FADV_SEQUENTIAL);
        reserveBlocks(m_fd, m_offset, m_length);
        readMore();
    }

    void readMore() {
        if (m_done)
            return;
        if (m_control->stopped()) {
            conclude(Ending::stopped);
            return;
        }
        for (;;) {
            const qint64 room = std::min(m_control->allowed(), m_length) - m_got;
            if (room <= 0)
                break;
            const qint64 take = std::min(room, kLandingBuffer - m_fill);
            qint64 got = 0;
            if (m_heldAt < m_held.size()) {
                got = std::min<qint64>(take, m_held.size() - m_heldAt);
                std::copy_n(m_held.constData() + m_heldAt, got, m_buffer.get() + m_fill);
                m_heldAt += got;
                if (m_heldAt == m_held.size())
                    m_held = QByteArray();
            } else {
                if (m_socket->bytesAvailable() <= 0)
                    break;
                got = m_socket->read(m_buffer.get() + m_fill, take);
                if (got <= 0)
                    break;
            }
            m_got += got;
            m_fill += got;
            if (m_fill == kLandingBuffer && !flush())
                return;
        }
        if (m_got >= m_length) {
            if (flush())
                conclude(Ending::complete);
            return;
        }
        if (m_closed && m_socket->bytesAvailable() == 0) {
            if (flush())
                conclude(Ending::closed);
            return;
        }
        if (m_fill > 0 && !m_short.isActive())
            m_short.start(kShortLandingBuffer);
    }

private:
    void closed() {
        m_closed = true;
        readMore();
    }

    // Writes what the buffer holds at its place; false once a write failed (the landing ends).
    bool flush() {
        m_short.stop();
        for (qint64 done = 0; done < m_fill;) {
            const ssize_t n = ::pwrite(m_fd, m_buffer.get() + done, size_t(m_fill - done),
                                       off_t(m_offset + m_written + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                // What was written of the buffer is on disk and counts.
                m_written += done;
                m_landed(done);
                m_fill = 0;
                conclude(Ending::writeFailed, error);
                return false;
            }
            done += n;
        }
        m_written += m_fill;
        if (m_fill > 0)
            m_landed(m_fill);
        m_fill = 0;
        return true;
    }

    // The body is decided. The socket goes home once its own signal, which may be running this,
    // has returned: its TLS engine goes on using the session after a signal.
    void conclude(Ending how, int error = 0) {
        if (m_done)
            return;
        m_done = true;
        m_short.stop();
        m_socket->disconnect(this);
        QMetaObject::invokeMethod(this, [this, how, error] { finish(how, error); }, Qt::QueuedConnection);
    }

    void finish(Ending how, int error) {
        m_control->setLander(nullptr);
        m_socket->setReadBufferSize(m_readBuffer);
        m_socket->moveToThread(m_home);
        m_ended(how, error);
        deleteLater();
    }

    QSslSocket* m_socket;
    QThread* m_home;
    QByteArray m_held;
    qsizetype m_heldAt = 0;
    qint64 m_length;
    int m_fd;
    qint64 m_offset;
    std::shared_ptr<LandingControl> m_control;
    std::function<void(qint64)> m_landed;
    std::function<void(Ending, int)> m_ended;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_fill = 0;
    qint64 m_got = 0;     // body bytes taken from `held` and the socket
    qint64 m_written = 0; // of those, on disk
    qint64 m_readBuffer = 0;
    QTimer m_short{this};
    bool m_closed = false;
    bool m_done = false;
};

} // namespace

Task<LandingEnd> landBodyThroughTls(QSslSocket* socket, QByteArray held, qint64 rest, int fd, qint64 offset,
                                    LandingOptions options) {
    const qint64 length = held.size() + std::max<qint64>(0, rest);
    QObject* const parent = socket->parent();
    const auto start = [socket, &held, length, fd, offset](LandingReports reports, qint64 approved) {
        auto control = std::make_shared<LandingControl>();
        control->allow(approved);
        socket->setParent(nullptr);
        const auto ended = [told = std::move(reports.ended)](Ending how, int error) {
            told(how == Ending::complete, how == Ending::writeFailed ? error : 0);
        };
        auto* lander = new Lander(socket, std::move(held), length, fd, offset, socket->thread(), control,
                                  std::move(reports.landed), ended);
        control->setWake([lander] { lander->readMore(); });
        control->setLander(lander);
        SocketThreadTurn turn = nextSocketThread();
        QThread* thread = turn.thread;
        lander->turn = std::move(turn.held);
        socket->moveToThread(thread);
        lander->moveToThread(thread);
        QMetaObject::invokeMethod(lander, [lander] { lander->start(); }, Qt::QueuedConnection);
        // The socket thread is one of a shared few that outlive the landing: nothing to keep.
        return LandingSteering{.allow = [control](qint64 bodyBytes) { control->allow(bodyBytes); },
                               .stop = [control] { control->stop(); },
                               .keep = nullptr};
    };
    // The socket has its parent back whether the landing ended or was refused.
    const auto reparent = qScopeGuard([socket, parent] { socket->setParent(parent); });
    co_return co_await followLanding(held.size(), length, offset, std::move(options), start);
}

} // namespace parvolan::http
