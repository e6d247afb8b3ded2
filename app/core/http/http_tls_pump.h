#pragma once

// A file's bytes sent over an encrypted connection from a thread of their own. Encrypting is
// most of the cost of a large body over TLS; done on the event loop, every connection that
// carries a file shares one core, and several connections striping one file go no faster than
// one. For the length of the file the connection's socket moves to a sending thread, which reads
// the file and writes it through the socket's TLS engine, and then comes back. The server's file
// answers and the client's file uploads both go this way.

#include "app/core/async/task.h"
#include "app/core/http/http_message.h"
#include "app/core/http/tls_body_reader.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QSslSocket;

namespace parvolan::http {

// Sends `length` bytes of the open file `fd` from `offset` on the encrypted `socket`, after what
// the socket still holds. The socket must live on the calling thread and nothing else may touch it
// until this completes; its parent is kept. `written` is told on the calling thread, in order, of
// the bytes the socket took. It completes once the system took every byte, so the socket comes
// back with nothing queued for the calling thread to encrypt. Throws ConnectionClosed when the
// client goes away or takes nothing for `timeout`, and std::runtime_error when the file cannot
// be read or ends early.
Task<qint64> sendFileThroughTls(QSslSocket* socket, int fd, qint64 offset, qint64 length, Milliseconds timeout,
                                std::function<void(qint64 bytes)> written);

// Where a sending stands, as the caller is told of it: the file's bytes handed to the socket, the
// bytes (plain and encrypted) still waiting in it, and the encrypted bytes the system took.
struct TlsSendingProgress {
    qint64 read = 0;
    qint64 waiting = 0;
    qint64 encrypted = 0;
};

struct TlsSendingEnd {
    // done: the system took every byte. answered: the other side said something before that, and
    // what it said waits in the socket. closed: the connection ended or went quiet. halted: the
    // caller asked to end early.
    enum class How { done, answered, closed, fileEnded, readFailed, halted } how = How::done;
    qint64 sent = 0; // the file's bytes handed to the socket
    int error = 0;   // the system's error of a failed read
    // With `endOnArrival`, what the other side said, taken from the socket as it came: a write
    // after the other side closed could end the connection and lose it.
    QByteArray arrived;
    // The socket, back on the caller's thread without a parent; deleted unless taken.
    std::shared_ptr<HandedSocket> socket;
};

struct TlsSendingOptions {
    // A connection that takes nothing this long ends as closed; zero waits as long as it takes.
    Milliseconds quiet{0};
    // The caller hears of progress in steps of about this size, each a hop to its thread.
    qint64 reportStep = 1024 * 1024;
    // Whether bytes arriving from the other side end the sending (an answer before the whole
    // body went): nothing more is written, and they come with the end.
    bool endOnArrival = false;
};

struct TlsSendingCalls {
    std::function<void(TlsSendingProgress)> progress;
    std::function<void(TlsSendingEnd)> ended;
};

// A sending under way, shared by its caller and the sending thread.
class TlsSending {
public:
    explicit TlsSending(QObject* caller)
        : m_caller(caller) {}

    // Ends the sending early; the socket still comes back, with `halted`.
    void halt();
    // Ends the sending for good: the sending thread cuts the connection and deletes the socket,
    // and the caller hears nothing more. Once this returned, nothing more is read from the file,
    // so the caller may close it.
    void stop();

    // For the sending thread.
    bool halted() const { return m_halted; }
    bool stopped() const { return m_stopped; }
    void tellCaller(std::function<void()> call);
    void setPump(QObject* pump, std::function<void()> wake);
    // Runs `read` unless the caller stopped; false when it did.
    template <typename Read> bool unlessStopped(Read read) {
        const std::lock_guard<std::mutex> held(m_reading);
        if (m_stopped)
            return false;
        read();
        return true;
    }

private:
    void wake();

    std::mutex m_lock;
    std::mutex m_reading; // held while the file is read
    QObject* m_caller = nullptr; // cleared by stop(): nothing is posted to it after that
    QObject* m_pump = nullptr;   // cleared when the sending thread is done
    std::function<void()> m_wake;
    std::atomic_bool m_halted{false};
    std::atomic_bool m_stopped{false};
};

// Lends `socket`, which lives on the calling thread and is touched by nothing else from now on, to
// a sending thread that writes `length` bytes of the open file `fd` from `offset` on into it. On
// `caller`'s thread, in order, `progress` is told how far it got, and `ended` once with the
// socket, unless the caller stopped first. The file must stay open until then, or until stop()
// returned. Call it from the event loop, never inside one of the socket's own signals.
std::shared_ptr<TlsSending> lendForSending(QSslSocket* socket, int fd, qint64 offset, qint64 length, QObject* caller,
                                           TlsSendingCalls calls, TlsSendingOptions options);

} // namespace parvolan::http
