#pragma once

// An answer's body read off a client's channel (openssl_tls.h) on a thread of its own: handed
// back in large pieces, a few MiB ahead of the caller, or once the caller asks, decrypted
// straight into the landing buffer and written into the file at its place. The thread sleeps in
// poll() on the connection and on its gate, so it is a plain thread of its own: a socket thread
// of socket_threads.h carries other sockets' events, which a blocking wait would hold up. Bodies
// read this way are few and large; a thread each costs nothing next to them.

#include "app/core/http/channel_gate.h"
#include "app/core/http/openssl_tls.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace parvolan::http {

struct ChannelBodyEnd {
    bool complete = false;
    QString text;       // why not, when not
    int writeError = 0; // the system's error when writing into the file failed
    // The connection, when the body was read whole, the caller asked to keep it, and it is open
    // with nothing more in it.
    std::shared_ptr<TlsChannel> kept;
};

// Told on the caller's thread, in order: the bytes in pieces, or once landing began, the bytes
// handed over before (`switched`) and those on disk since (`landed`); then `ended` once.
struct ChannelBodyCalls {
    std::function<void(QByteArray)> arrived;
    std::function<void(qint64 handedBefore)> switched;
    std::function<void(qint64 bytes)> landed;
    std::function<void(ChannelBodyEnd)> ended;
};

class ChannelBodyReading : public std::enable_shared_from_this<ChannelBodyReading> {
public:
    // How far the thread reads ahead of what its caller took.
    static constexpr qint64 kAhead = 8 * 1024 * 1024;

    // Reads the next `length` bytes of `channel`, which is the thread's from now on.
    static std::shared_ptr<ChannelBodyReading> start(std::shared_ptr<TlsChannel> channel, qint64 length,
                                                     QObject* caller, ChannelBodyCalls calls, bool keep);
    ~ChannelBodyReading();

    // The caller took `bytes` of what it was handed.
    void consumed(qint64 bytes);
    // From its next piece on the thread writes into `fd` (its own copy of the descriptor, so
    // the caller may close its own at any time), its own byte k at `base + k`, taking `turns`
    // (if any) with the other writers into the file for each write.
    void landIn(int fd, qint64 base, std::shared_ptr<std::mutex> turns = {});
    // Ends the reading and cuts the connection; the caller hears nothing more.
    void stop();

private:
    ChannelBodyReading(qint64 length, QObject* caller, ChannelBodyCalls calls)
        : m_length(length)
        , m_caller(caller)
        , m_calls(std::move(calls)) {}
    void run(const std::shared_ptr<TlsChannel>& channel, bool keep);
    // Runs `call` with the calls on the caller's thread, unless the caller stopped by then.
    void tell(std::function<void(ChannelBodyCalls&)> call);
    void end(ChannelBodyEnd how);

    const qint64 m_length;
    ChannelGate m_gate;
    std::mutex m_lock;
    QObject* m_caller; // cleared by stop(): nothing is posted to it after that
    ChannelBodyCalls m_calls;
    qint64 m_consumed = 0; // the caller's own count
    std::atomic_bool m_landing{false};
    std::atomic_int m_landingFd{-1};
    std::atomic<qint64> m_landingBase{0};
    std::shared_ptr<std::mutex> m_turns; // written before m_landing, read after it
};

} // namespace parvolan::http
