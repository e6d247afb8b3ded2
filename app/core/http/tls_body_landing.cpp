#include "app/core/http/tls_body_landing.h"

#include "app/core/async/deadline.h"
#include "app/core/http/socket_threads.h"
#include "toolkit/completer.h"

#include <QSslSocket>
#include <QThread>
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

// Decrypted bytes gather here and go to the disk in one write: each write is a trip into the
// file system and its lock, and one per TLS record would be thousands a second. No larger: the
// copy into the page cache is most of a received byte's cost, and it is cheap only while the
// bytes just decrypted are still in the core's own cache; gathered a MiB at a time, a body took
// a quarter more processor time.
constexpr qint64 kLandingBuffer = 256 * 1024;
// A buffer that stays short (a slow link, a pause of the sender) is written after this long
// anyway, so the bytes on disk, and with them a resume, never lag far behind the network.
constexpr int kShortBufferMs = 20;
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
        // write back early.
        ::posix_fadvise(m_fd, m_offset, m_length, POSIX_FADV_SEQUENTIAL);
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
            m_short.start(kShortBufferMs);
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

// What the socket thread tells the calling coroutine, which lives until the last of it arrived.
struct LandingNews {
    qint64 landed = 0;
    std::optional<std::pair<Ending, int>> end;
    toolkit::Completer<bool> woke;
};

void wakeCaller(LandingNews& news) {
    toolkit::Completer<bool> woke = std::exchange(news.woke, toolkit::Completer<bool>());
    woke.complete(true);
}

} // namespace

Task<LandingEnd> landBodyThroughTls(QSslSocket* socket, QByteArray held, qint64 rest, int fd, qint64 offset,
                                    LandingOptions options) {
    const qint64 length = held.size() + std::max<qint64>(0, rest);
    const qint64 ahead = std::max<qint64>(options.ahead, kLandingBuffer);
    qint64 approved = std::min(length, std::max<qint64>(ahead, held.size()));
    if (options.approve)
        co_await options.approve(offset + approved);

    // Every call from the socket thread comes here posted to `relay`, in order; the last is the
    // end, and this waits for it whatever happens, so `relay` and `news` outlive every call.
    QObject relay;
    LandingNews news;
    LandingNews* const here = &news;
    const auto landed = [&relay, here](qint64 bytes) {
        QMetaObject::invokeMethod(
            &relay,
            [here, bytes] {
                here->landed += bytes;
                wakeCaller(*here);
            },
            Qt::QueuedConnection);
    };
    const auto ended = [&relay, here](Ending how, int error) {
        QMetaObject::invokeMethod(
            &relay,
            [here, how, error] {
                here->end = std::make_pair(how, error);
                wakeCaller(*here);
            },
            Qt::QueuedConnection);
    };
    auto control = std::make_shared<LandingControl>();
    control->allow(approved);
    QObject* parent = socket->parent();
    socket->setParent(nullptr);
    auto* lander =
        new Lander(socket, std::move(held), length, fd, offset, socket->thread(), control, landed, ended);
    control->setWake([lander] { lander->readMore(); });
    control->setLander(lander);
    SocketThreadTurn turn = nextSocketThread();
    QThread* thread = turn.thread;
    lander->turn = std::move(turn.held);
    socket->moveToThread(thread);
    lander->moveToThread(thread);
    QMetaObject::invokeMethod(lander, [lander] { lander->start(); }, Qt::QueuedConnection);

    std::exception_ptr refusal;
    qint64 told = 0;
    std::chrono::milliseconds silent{0};
    while (!news.end || told < news.landed) {
        if (told < news.landed) {
            const qint64 bytes = news.landed - told;
            told = news.landed;
            silent = std::chrono::milliseconds(0);
            if (options.landed && !refusal) {
                try {
                    options.landed(bytes);
                } catch (...) {
                    refusal = std::current_exception();
                    control->stop();
                }
            }
            if (options.stopped && options.stopped())
                control->stop();
            if (!refusal && !control->stopped() && approved < length && approved - told <= ahead / 2) {
                const qint64 next = std::min(length, told + ahead);
                try {
                    if (options.approve)
                        co_await options.approve(offset + next);
                    approved = next;
                    control->allow(approved);
                } catch (...) {
                    refusal = std::current_exception();
                    control->stop();
                }
            }
            continue;
        }
        const toolkit::Completer<bool> woke = news.woke;
        const bool heard = co_await withDeadline(woke, options.tick, false);
        if (heard || news.end)
            continue;
        // The deadline completed this wait itself: the next one waits on a fresh completer.
        news.woke = toolkit::Completer<bool>();
        silent += options.tick;
        if (silent >= options.stall || (options.stopped && options.stopped()))
            control->stop();
    }
    socket->setParent(parent);
    if (refusal)
        std::rethrow_exception(refusal);
    const auto [how, error] = *news.end;
    co_return LandingEnd{how == Ending::complete, how == Ending::writeFailed ? error : 0, told};
}

} // namespace parvolan::http
