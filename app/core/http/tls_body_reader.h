#pragma once

// An answer's body read off an encrypted connection on a thread of its own. Decrypting a large
// body costs as much as encrypting it; read on the event loop, a download shares its core with
// everything else the program does, and with the reading of every other download. For the rest
// of the body the socket goes to a socket thread, which hands the bytes back in large pieces and
// stays only a few MiB ahead of its caller.

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class QObject;
class QSslSocket;

namespace parvolan::http {

// A body under way, shared by its caller and the reading thread.
class TlsBodyReading {
public:
    explicit TlsBodyReading(QObject* caller)
        : m_caller(caller) {}

    // How far the reading thread runs ahead of what its caller took.
    static constexpr qint64 kAhead = 8 * 1024 * 1024;

    // The caller took `bytes` of what it was handed: room to read that much more.
    void consumed(qint64 bytes);
    // Ends the reading and cuts the connection; the caller hears nothing more from it.
    void stop();
    // From its next piece on, the reading thread writes what it reads into the open file `fd`,
    // its own byte k at `base + k`, and tells `landed` of the bytes on disk instead of handing
    // them over; it says first, through `switched`, how many it handed over before. Readings
    // that write into one file share `turns`: the file system lets one writer in at a time, and
    // writers left to meet at its lock spin there, a core each, where these wait asleep.
    void landIn(int fd, qint64 base, std::shared_ptr<std::mutex> turns = {});

    // For the reading thread: posts `call` to the caller's thread unless the caller stopped.
    void tellCaller(std::function<void()> call);
    // For the reading thread: whether `bytes` more fit ahead of the caller; when not, the reading
    // pauses until the caller takes enough.
    bool roomFor(qint64 bytes);
    // For the reading thread: hands over the bytes just read, counted ahead until taken.
    void handed(qint64 bytes) { m_ahead += bytes; }
    bool stopped() const { return m_stopped; }
    // For the reading thread: the file to write into, once the caller asked for it.
    int landingFd() const { return m_landingFd; }
    qint64 landingBase() const { return m_landingBase; }
    // For the reading thread: runs `write` unless the caller stopped; once stop() has returned,
    // nothing more is written, so the caller may close or reuse the file.
    template <typename Write> bool unlessStopped(Write write) {
        const std::lock_guard<std::mutex> held(m_writing);
        if (m_stopped)
            return false;
        if (m_turns) {
            const std::lock_guard<std::mutex> turn(*m_turns);
            write();
        } else {
            write();
        }
        return true;
    }
    // For the reading thread: the object wakes are posted to, or none once it ended.
    void setReader(QObject* reader);

private:
    void wake();

    std::mutex m_lock;
    std::mutex m_writing; // held while bytes go into the file
    QObject* m_caller = nullptr; // cleared by stop(): nothing is posted to it after that
    QObject* m_reader = nullptr; // cleared when the reading thread ends
    std::atomic<qint64> m_ahead{0};
    std::atomic_bool m_paused{false};
    std::atomic_bool m_stopped{false};
    std::shared_ptr<std::mutex> m_turns;  // written before the file, read after it
    std::atomic<qint64> m_landingBase{0}; // likewise
    std::atomic_int m_landingFd{-1};
};

// A connection handed from one thread to another: whoever takes it owns it; one never taken is
// deleted on the thread that lets it go (the deletion is posted to the socket's own thread, and
// deleting a socket closes its connection), or left to the process once the application ends.
class HandedSocket {
public:
    explicit HandedSocket(QSslSocket* socket)
        : m_socket(socket) {}
    HandedSocket(const HandedSocket&) = delete;
    HandedSocket& operator=(const HandedSocket&) = delete;
    ~HandedSocket();

    QSslSocket* take() { return std::exchange(m_socket, nullptr); }

private:
    QSslSocket* m_socket;
};

struct TlsBodyEnd {
    bool complete = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString text;
    int writeError = 0; // the system's error when writing into the file failed
    // The connection, back on the caller's thread and without a parent, when the body was read
    // whole, the caller asked to keep it, and it is still open with nothing more in it. Whoever
    // holds this end may take it.
    std::shared_ptr<HandedSocket> kept;
};

enum class AfterBody { cut, keep };

// Lends `socket`, which lives on the calling thread and is touched by nothing else from now on,
// to a socket thread that reads the next `length` bytes from it (those it already holds first),
// and then cuts the connection and deletes the socket there, or with `keep` hands a connection
// fit for the next request back (TlsBodyEnd::kept). On `caller`'s thread, in order, `arrived` is
// told the bytes in pieces (or, once the caller asked it to land them in a file, `switched` the
// bytes handed over until then and `landed` the bytes written since) and then `ended` once. Call
// it from the event loop, never inside one of the socket's own signals.
struct TlsBodyCalls {
    std::function<void(QByteArray)> arrived;
    std::function<void(TlsBodyEnd)> ended;
    std::function<void(qint64 handedBefore)> switched;
    std::function<void(qint64 bytes)> landed;
};
std::shared_ptr<TlsBodyReading> readBodyThroughTls(QSslSocket* socket, qint64 length, QObject* caller,
                                                   TlsBodyCalls calls, AfterBody after = AfterBody::cut);

} // namespace parvolan::http
