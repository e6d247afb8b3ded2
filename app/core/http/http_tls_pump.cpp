#include "app/core/http/http_tls_pump.h"

#include "app/core/http/socket_threads.h"

#include "toolkit/completer.h"

#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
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
// The server's file answers report in steps of this size, each a hop to its thread.
constexpr qint64 kAnswerReportStep = 1024 * 1024;
// Slices the socket may still hold at once: the high water and the one its engine is encrypting.
constexpr int kSlicesHeld = int(kHighWater / kSlice) + 2;

using How = TlsSendingEnd::How;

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
    // The socket thread counts this body as under way while it lives.
    std::shared_ptr<void> turn;

    // Made on the socket's home thread; start() runs on the sending thread.
    Pump(QSslSocket* socket, int fd, qint64 offset, qint64 length, QThread* home, std::shared_ptr<TlsSending> shared,
         TlsSendingCalls calls, TlsSendingOptions options)
        : m_socket(socket)
        , m_shared(std::move(shared))
        , m_fd(fd)
        , m_offset(offset)
        , m_length(length)
        , m_home(home)
        , m_calls(std::move(calls))
        , m_options(options) {}

    void start() {
        connect(m_socket, &QIODevice::bytesWritten, this, [this] { moved(); }, Qt::QueuedConnection);
        connect(
            m_socket, &QSslSocket::encryptedBytesWritten, this,
            [this](qint64 bytes) {
                m_encrypted += bytes;
                moved();
            },
            Qt::QueuedConnection);
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { end(How::closed); }, Qt::QueuedConnection);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { end(How::closed); }, Qt::QueuedConnection);
        if (m_options.endOnArrival) {
            // Taken at once, as the event loop would: the other side may close right after its
            // answer, and a write that meets the closed connection ends the socket with its buffer.
            connect(m_socket, &QIODevice::readyRead, this, [this] { takeArrival(); });
        }
        m_quiet.setSingleShot(true);
        connect(&m_quiet, &QTimer::timeout, this, [this] { end(How::closed); });
        if (m_options.quiet.count() > 0)
            m_quiet.start(m_options.quiet);
        ::posix_fadvise(m_fd, m_offset, m_length, POSIX_FADV_SEQUENTIAL);
        if (m_options.endOnArrival && m_socket->bytesAvailable() > 0) {
            takeArrival();
            return;
        }
        fill();
    }

    void fill() {
        if (m_ended)
            return;
        if (m_shared->stopped() || m_shared->halted()) {
            end(How::halted);
            return;
        }
        if (!m_arrived.isEmpty()) {
            end(How::answered);
            return;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            end(How::closed);
            return;
        }
        while (m_sent < m_length && pending() < kHighWater) {
            ssize_t got = 0;
            int error = 0;
            QByteArray& slice = freeSlice();
            const auto read = [&] {
                got = readAt(m_fd, slice.data(), std::min(kSlice, m_length - m_sent), m_offset + m_sent);
                error = got < 0 ? errno : 0;
            };
            // A caller that stopped may have closed the file already: its number could name another.
            if (!m_shared->unlessStopped(read)) {
                end(How::halted);
                return;
            }
            if (got <= 0) {
                end(got == 0 ? How::fileEnded : How::readFailed, error);
                return;
            }
            // The caller hears of the bytes before they leave, so that it has heard of all of
            // them before anything the other side does on receiving them can reach it.
            m_sent += got;
            report(m_sent >= m_length);
            // Handed over whole, the slice itself joins the socket's queue instead of a copy of it,
            // and its engine encrypts straight from it; it is read into again once the socket let go.
            if (qsizetype(got) < slice.size())
                slice.truncate(qsizetype(got));
            if (m_socket->write(slice) != got) {
                end(How::closed);
                return;
            }
        }
        // Done once the system took everything: bytes still queued in the socket would be
        // encrypted and written by its home thread, the event loop, after it went back there.
        if (m_sent >= m_length && pending() == 0)
            end(How::done);
    }

private:
    qint64 pending() const { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); }

    // A slice the socket no longer holds, a full one long; a new one only while all are held.
    QByteArray& freeSlice() {
        for (int i = 0; i < kSlicesHeld; ++i) {
            QByteArray& slice = m_slices[size_t((m_nextSlice + i) % kSlicesHeld)];
            if (slice.isDetached() || slice.isNull()) {
                m_nextSlice = (m_nextSlice + i + 1) % kSlicesHeld;
                if (slice.size() != kSlice)
                    slice.resize(kSlice);
                return slice;
            }
        }
        // The socket keeps its own reference to the oldest: this one lets go of it.
        QByteArray& slice = m_slices[size_t(m_nextSlice)];
        m_nextSlice = (m_nextSlice + 1) % kSlicesHeld;
        slice = QByteArray(kSlice, Qt::Uninitialized);
        return slice;
    }

    // Inside the socket's own signal: only reads, and the end is decided after it returned.
    void takeArrival() {
        if (m_ended)
            return;
        const bool first = m_arrived.isEmpty();
        m_arrived += m_socket->readAll();
        if (first && !m_arrived.isEmpty())
            QMetaObject::invokeMethod(this, [this] { end(How::answered); }, Qt::QueuedConnection);
    }

    void moved() {
        if (m_ended)
            return;
        if (m_options.quiet.count() > 0)
            m_quiet.start(m_options.quiet);
        report(false);
        fill();
    }

    void report(bool all) {
        const bool unreported = m_sent > m_reportedRead || m_encrypted > m_reportedEncrypted;
        const bool step = m_sent - m_reportedRead >= m_options.reportStep ||
                          m_encrypted - m_reportedEncrypted >= m_options.reportStep;
        if (!unreported || !(all || step) || !m_calls.progress)
            return;
        m_reportedRead = m_sent;
        m_reportedEncrypted = m_encrypted;
        const TlsSendingProgress now{m_sent, pending(), m_encrypted};
        m_shared->tellCaller([progress = m_calls.progress, now] { progress(now); });
    }

    void end(How how, int error = 0) {
        if (m_ended)
            return;
        m_ended = true;
        m_quiet.stop();
        m_socket->disconnect(this);
        m_shared->setPump(nullptr, {});
        if (m_shared->stopped()) {
            // Nobody takes the socket back: the other side hears at once that the body ends here.
            m_socket->abort();
            m_socket->deleteLater();
            deleteLater();
            return;
        }
        report(true);
        m_socket->moveToThread(m_home);
        // Told unless the caller stopped meanwhile; a socket nobody takes is deleted with the call.
        TlsSendingEnd told{how, m_sent, error, std::exchange(m_arrived, {}), std::make_shared<HandedSocket>(m_socket)};
        m_shared->tellCaller([ended = m_calls.ended, told] { ended(told); });
        deleteLater();
    }

    QSslSocket* m_socket;
    std::shared_ptr<TlsSending> m_shared;
    int m_fd;
    qint64 m_offset;
    qint64 m_length;
    QThread* m_home;
    TlsSendingCalls m_calls;
    TlsSendingOptions m_options;
    std::array<QByteArray, kSlicesHeld> m_slices;
    int m_nextSlice = 0;
    QTimer m_quiet{this};
    qint64 m_sent = 0;
    qint64 m_encrypted = 0;
    qint64 m_reportedRead = 0;
    qint64 m_reportedEncrypted = 0;
    QByteArray m_arrived;
    bool m_ended = false;
};

// Stops a sending whose awaiting frame goes away before it ended: nothing is posted to the frame's
// objects after that.
struct StopOnExit {
    std::shared_ptr<TlsSending> sending;
    ~StopOnExit() {
        if (sending)
            sending->stop();
    }
};

} // namespace

void TlsSending::halt() {
    m_halted = true;
    wake();
}

void TlsSending::stop() {
    {
        // Waits for a read of the file under way (one slice): none follows it.
        const std::lock_guard<std::mutex> reading(m_reading);
        m_stopped = true;
    }
    {
        const std::lock_guard<std::mutex> held(m_lock);
        m_caller = nullptr;
    }
    wake();
}

void TlsSending::tellCaller(std::function<void()> call) {
    const std::lock_guard<std::mutex> held(m_lock);
    if (m_caller)
        QMetaObject::invokeMethod(m_caller, std::move(call), Qt::QueuedConnection);
}

void TlsSending::setPump(QObject* pump, std::function<void()> wake) {
    const std::lock_guard<std::mutex> held(m_lock);
    m_pump = pump;
    m_wake = std::move(wake);
}

void TlsSending::wake() {
    const std::lock_guard<std::mutex> held(m_lock);
    // Posted while the pump exists; a pump deleted before the call runs takes it along.
    if (m_pump)
        QMetaObject::invokeMethod(m_pump, m_wake, Qt::QueuedConnection);
}

std::shared_ptr<TlsSending> lendForSending(QSslSocket* socket, int fd, qint64 offset, qint64 length, QObject* caller,
                                           TlsSendingCalls calls, TlsSendingOptions options) {
    auto shared = std::make_shared<TlsSending>(caller);
    socket->disconnect(caller);
    socket->setParent(nullptr);
    auto* pump = new Pump(socket, fd, offset, std::max<qint64>(0, length), socket->thread(), shared,
                          std::move(calls), options);
    shared->setPump(pump, [pump] { pump->fill(); });
    SocketThreadTurn turn = nextSocketThread();
    QThread* sending = turn.thread;
    pump->turn = std::move(turn.held);
    socket->moveToThread(sending);
    pump->moveToThread(sending);
    QMetaObject::invokeMethod(pump, [pump] { pump->start(); }, Qt::QueuedConnection);
    return shared;
}

Task<qint64> sendFileThroughTls(QSslSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                                std::function<void(qint64 bytes)> written) {
    if (length <= 0)
        co_return 0;
    // Everything the sending thread says comes here as posted calls, in the order it said them;
    // the last is the end, so this outlives every one of them.
    QObject relay;
    toolkit::Completer<TlsSendingEnd> finished;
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
        qint64 told = 0;
        std::shared_ptr<TlsSending> sending;
    };
    Caller caller{std::move(written), nullptr, 0, nullptr};
    Caller* const here = &caller;
    TlsSendingCalls calls;
    calls.progress = [here](TlsSendingProgress now) {
        const qint64 bytes = now.read - here->told;
        here->told = now.read;
        if (bytes <= 0 || here->refusal || !here->written)
            return;
        try {
            here->written(bytes);
        } catch (...) {
            here->refusal = std::current_exception();
            here->sending->halt();
        }
    };
    calls.ended = [finished](TlsSendingEnd end) mutable { finished.complete(std::move(end)); };
    QObject* parent = socket->parent();
    TlsSendingOptions options;
    options.quiet = timeout;
    options.reportStep = kAnswerReportStep;
    caller.sending = lendForSending(socket, fd, offset, length, &relay, std::move(calls), options);
    const StopOnExit stopping{caller.sending};
    const TlsSendingEnd outcome = co_await finished;
    outcome.socket->take();
    socket->setParent(parent);
    if (caller.refusal)
        std::rethrow_exception(caller.refusal);
    switch (outcome.how) {
    case How::done:
        co_return outcome.sent;
    case How::answered:
    case How::closed:
    case How::halted:
        socket->abort();
        throw ConnectionClosed();
    case How::fileEnded:
        throw std::runtime_error("the file ended early");
    case How::readFailed:
        throw std::runtime_error("cannot read the file: " + std::string(std::strerror(outcome.error)));
    }
    co_return outcome.sent;
}

} // namespace parvolan::http
