#include "app/core/http/tls_body_reader.h"

#include "app/core/http/socket_threads.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace parvolan::http {

namespace {

// Bytes go back to the caller in pieces this large: each is a hop to its thread, and one hop per
// arrival of the network would wake it thousands of times a second.
constexpr qint64 kBodyPiece = 512 * 1024;
// A piece that stays short (a slow link, the end of the body) goes back after this long anyway.
constexpr int kShortPieceMs = 2;
// Bytes bound for a file gather this much before each write: each write is a trip into the file
// system and its lock, and lanes of one file take turns at it. No more than fits the core's own
// cache beside what it decrypts: the copy into the page cache then reads them from there.
constexpr qint64 kLandingPiece = 256 * 1024;
// A short buffer bound for a file is written after this long: the bytes on disk, and with them
// a resume, never lag far behind the network.
constexpr int kShortLandingMs = 20;
// The socket keeps at most this much undelivered while the reading pauses, so that the other side
// is held back by the network and not by this program's memory.
constexpr qint64 kSocketBuffer = 1024 * 1024;

// Lives on a socket thread for the rest of one body.
class Reader : public QObject {
public:
    // The socket thread counts this body as under way while it lives.
    std::shared_ptr<void> turn;

    Reader(QSslSocket* socket, qint64 length, std::shared_ptr<TlsBodyReading> shared, TlsBodyCalls calls,
           QThread* home, AfterBody after)
        : m_socket(socket)
        , m_home(home)
        , m_after(after)
        , m_length(length)
        , m_shared(std::move(shared))
        , m_arrived(std::make_shared<std::function<void(QByteArray)>>(std::move(calls.arrived)))
        , m_ended(std::move(calls.ended))
        , m_switched(std::move(calls.switched))
        , m_landed(std::move(calls.landed)) {}

    void start() {
        m_socket->setReadBufferSize(kSocketBuffer);
        connect(m_socket, &QIODevice::readyRead, this, &Reader::readMore);
        // The end of the connection is looked at after the socket's own signal has returned: the
        // socket is cut and deleted there.
        connect(m_socket, &QAbstractSocket::disconnected, this, &Reader::closed, Qt::QueuedConnection);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &Reader::closed, Qt::QueuedConnection);
        m_short.setSingleShot(true);
        connect(&m_short, &QTimer::timeout, this, &Reader::handOver);
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            m_closed = true;
        readMore();
    }

    void readMore() {
        if (m_done)
            return;
        if (m_shared->stopped()) {
            conclude(std::nullopt);
            return;
        }
        if (!m_landing && m_piece.isEmpty() && m_shared->landingFd() >= 0)
            switchToFile();
        while (m_landing && m_got < m_length) {
            const qint64 available = m_socket->bytesAvailable();
            if (available <= 0)
                break;
            const qsizetype at = m_piece.size();
            const qint64 take = std::min({available, m_length - m_got, kLandingPiece - qint64(at)});
            m_piece.resize(at + take);
            const qint64 got = m_socket->read(m_piece.data() + at, take);
            m_piece.resize(at + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
            m_got += got;
            if (m_piece.size() >= kLandingPiece && !land())
                return;
        }
        while (!m_landing && m_got < m_length) {
            const qint64 available = m_socket->bytesAvailable();
            if (available <= 0)
                break;
            if (m_piece.isEmpty() && !m_shared->roomFor(kBodyPiece))
                break;
            if (m_piece.capacity() < kBodyPiece)
                m_piece.reserve(kBodyPiece);
            const qsizetype at = m_piece.size();
            const qint64 take = std::min({available, m_length - m_got, kBodyPiece - qint64(at)});
            m_piece.resize(at + take);
            const qint64 got = m_socket->read(m_piece.data() + at, take);
            m_piece.resize(at + std::max<qint64>(got, 0));
            if (got <= 0)
                break;
            m_got += got;
            if (m_piece.size() >= kBodyPiece)
                handOver();
            // The caller may have asked for the file meanwhile: the next piece goes there.
            if (m_piece.isEmpty() && m_shared->landingFd() >= 0) {
                switchToFile();
                readMore();
                return;
            }
        }
        if (m_got >= m_length) {
            conclude(TlsBodyEnd{true, QAbstractSocket::UnknownSocketError, {}, 0, {}});
            return;
        }
        if (m_closed && m_socket->bytesAvailable() == 0) {
            const QAbstractSocket::SocketError error = m_socket->error() == QAbstractSocket::UnknownSocketError
                ? QAbstractSocket::RemoteHostClosedError
                : m_socket->error();
            conclude(TlsBodyEnd{false, error, m_socket->errorString(), 0, {}});
            return;
        }
        if (!m_piece.isEmpty() && !m_short.isActive())
            m_short.start(m_landing ? kShortLandingMs : kShortPieceMs);
    }

private:
    void closed() {
        m_closed = true;
        readMore();
    }

    // Everything read so far was handed over; what follows goes into the file.
    void switchToFile() {
        m_landing = true;
        m_fd = m_shared->landingFd();
        m_base = m_shared->landingBase();
        m_landedUpTo = m_got;
        if (m_piece.capacity() < kLandingPiece)
            m_piece.reserve(kLandingPiece);
        if (m_switched)
            m_shared->tellCaller([switched = m_switched, handed = m_got] { switched(handed); });
    }

    // Writes the buffer at its place in the file; false once a write failed, which ends the body.
    bool land() {
        m_short.stop();
        qint64 done = 0;
        int error = 0;
        const auto write = [&] {
            while (done < m_piece.size()) {
                const ssize_t n = ::pwrite(m_fd, m_piece.constData() + done, size_t(m_piece.size() - done),
                                           off_t(m_base + m_landedUpTo + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = n < 0 ? errno : EIO;
                    break;
                }
                done += n;
            }
        };
        // A caller that stopped may have closed the file already: its number could name another.
        if (!m_shared->unlessStopped(write)) {
            m_piece.resize(0);
            return true;
        }
        m_landedUpTo += done;
        m_piece.resize(0);
        if (done > 0 && m_landed)
            m_shared->tellCaller([landed = m_landed, done] { landed(done); });
        if (error == 0)
            return true;
        TlsBodyEnd end{false, QAbstractSocket::UnknownSocketError, QString::fromLocal8Bit(std::strerror(error)), error, {}};
        conclude(end);
        return false;
    }

    void handOver() {
        m_short.stop();
        if (m_landing) {
            land();
            return;
        }
        if (m_piece.isEmpty())
            return;
        m_shared->handed(m_piece.size());
        m_shared->tellCaller([arrived = m_arrived, piece = std::exchange(m_piece, {})] { (*arrived)(piece); });
    }

    // The body is decided. The socket is cut once its own signal, which may be running this, has
    // returned: its TLS engine goes on using the session after a signal.
    void conclude(std::optional<TlsBodyEnd> end) {
        if (m_done)
            return;
        if (end) {
            handOver();
            // A last write into the file that failed decided the end already.
            if (m_done)
                return;
        }
        m_done = true;
        m_short.stop();
        m_socket->disconnect(this);
        QMetaObject::invokeMethod(this, [this, end] { finish(end); }, Qt::QueuedConnection);
    }

    void finish(std::optional<TlsBodyEnd> end) {
        m_shared->setReader(nullptr);
        if (end && end->complete && m_after == AfterBody::keep && !m_shared->stopped() &&
            m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0) {
            // Bytes past the body would belong to no request: only a quiet connection is kept.
            m_socket->setReadBufferSize(0);
            m_socket->moveToThread(m_home);
            end->kept = std::make_shared<HandedSocket>(m_socket);
        } else {
            m_socket->abort();
            m_socket->deleteLater();
        }
        if (end)
            m_shared->tellCaller([ended = m_ended, told = *end] { ended(told); });
        deleteLater();
    }

    QSslSocket* m_socket;
    QThread* m_home;
    AfterBody m_after;
    qint64 m_length;
    std::shared_ptr<TlsBodyReading> m_shared;
    std::shared_ptr<std::function<void(QByteArray)>> m_arrived;
    std::function<void(TlsBodyEnd)> m_ended;
    std::function<void(qint64)> m_switched;
    std::function<void(qint64)> m_landed;
    bool m_landing = false;
    int m_fd = -1;
    qint64 m_base = 0;
    qint64 m_landedUpTo = 0; // of the bytes read here, those before this one are on disk
    QByteArray m_piece;
    QTimer m_short{this};
    qint64 m_got = 0;
    bool m_closed = false;
    bool m_done = false;
};

} // namespace

HandedSocket::~HandedSocket() {
    // An end that was told but never heard is still queued when the application object goes,
    // and it deletes such calls with its thread's queue locked: queuing the socket's deletion
    // then would wait on that lock forever and the program would never end. The process ends
    // right after, which closes the connection all the same.
    if (m_socket && !QCoreApplication::closingDown())
        m_socket->deleteLater();
}

void TlsBodyReading::consumed(qint64 bytes) {
    const qint64 ahead = m_ahead -= bytes;
    // Woken again only once half the room is free: a wake per taken piece would keep the
    // reading thread hopping without filling anything.
    if (ahead <= kAhead / 2 && m_paused.exchange(false))
        wake();
}

void TlsBodyReading::stop() {
    {
        // Waits for a write into the file under way (one buffer): none follows it.
        const std::lock_guard<std::mutex> writing(m_writing);
        m_stopped = true;
    }
    {
        const std::lock_guard<std::mutex> held(m_lock);
        m_caller = nullptr;
    }
    wake();
}

void TlsBodyReading::tellCaller(std::function<void()> call) {
    const std::lock_guard<std::mutex> held(m_lock);
    if (m_caller)
        QMetaObject::invokeMethod(m_caller, std::move(call), Qt::QueuedConnection);
}

bool TlsBodyReading::roomFor(qint64 bytes) {
    if (m_ahead + bytes <= kAhead)
        return true;
    m_paused = true;
    // The caller may have taken bytes between the look above and the mark: it then saw no pause
    // to end, so the room is looked at once more.
    if (m_ahead + bytes <= kAhead) {
        m_paused = false;
        return true;
    }
    return false;
}

void TlsBodyReading::setReader(QObject* reader) {
    const std::lock_guard<std::mutex> held(m_lock);
    m_reader = reader;
}

void TlsBodyReading::wake() {
    const std::lock_guard<std::mutex> held(m_lock);
    // Posted while the reader still exists; a reader deleted before it runs takes the call with it.
    if (auto* reader = static_cast<Reader*>(m_reader))
        QMetaObject::invokeMethod(reader, [reader] { reader->readMore(); }, Qt::QueuedConnection);
}

void TlsBodyReading::landIn(int fd, qint64 base, std::shared_ptr<std::mutex> turns) {
    m_turns = std::move(turns);
    m_landingBase = base;
    m_landingFd = fd;
    // The reading thread may be paused for room its caller no longer makes.
    m_paused = false;
    wake();
}

std::shared_ptr<TlsBodyReading> readBodyThroughTls(QSslSocket* socket, qint64 length, QObject* caller,
                                                   TlsBodyCalls calls, AfterBody after) {
    auto shared = std::make_shared<TlsBodyReading>(caller);
    socket->disconnect(caller);
    socket->setParent(nullptr);
    auto* reader = new Reader(socket, std::max<qint64>(0, length), shared, std::move(calls),
                              QThread::currentThread(), after);
    shared->setReader(reader);
    SocketThreadTurn turn = nextSocketThread();
    QThread* thread = turn.thread;
    reader->turn = std::move(turn.held);
    socket->moveToThread(thread);
    reader->moveToThread(thread);
    QMetaObject::invokeMethod(reader, [reader] { reader->start(); }, Qt::QueuedConnection);
    return shared;
}

} // namespace parvolan::http
