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

    // For the reading thread: posts `call` to the caller's thread unless the caller stopped.
    void tellCaller(std::function<void()> call);
    // For the reading thread: whether `bytes` more fit ahead of the caller; when not, the reading
    // pauses until the caller takes enough.
    bool roomFor(qint64 bytes);
    // For the reading thread: hands over the bytes just read, counted ahead until taken.
    void handed(qint64 bytes) { m_ahead += bytes; }
    bool stopped() const { return m_stopped; }
    // For the reading thread: the object wakes are posted to, or none once it ended.
    void setReader(QObject* reader);

private:
    void wake();

    std::mutex m_lock;
    QObject* m_caller = nullptr; // cleared by stop(): nothing is posted to it after that
    QObject* m_reader = nullptr; // cleared when the reading thread ends
    std::atomic<qint64> m_ahead{0};
    std::atomic_bool m_paused{false};
    std::atomic_bool m_stopped{false};

};

// A connection handed from one thread to another: whoever takes it owns it; one never taken is
// deleted on the thread that lets it go (the deletion is posted to the socket's own thread, and
// deleting a socket closes its connection).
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
// told the bytes in pieces and then `ended` once. Call it from the event loop, never inside one
// of the socket's own signals.
std::shared_ptr<TlsBodyReading> readBodyThroughTls(QSslSocket* socket, qint64 length, QObject* caller,
                                                   std::function<void(QByteArray)> arrived,
                                                   std::function<void(TlsBodyEnd)> ended,
                                                   AfterBody after = AfterBody::cut);

} // namespace parvolan::http
