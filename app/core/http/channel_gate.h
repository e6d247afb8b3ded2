#pragma once

// The thread moving a body over a connection whose TLS is OpenSSL's own sleeps in poll(), on the
// connection and on this gate's wake, instead of in an event loop: nothing but the caller's word
// and the connection can change what it does next.

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace parvolan::http {

// What a caller and the thread moving its body share: how far the thread may go, whether to
// stop, and a wake the caller rings when either changes.
class ChannelGate {
public:
    ChannelGate();
    ~ChannelGate();
    ChannelGate(const ChannelGate&) = delete;
    ChannelGate& operator=(const ChannelGate&) = delete;

    // The thread may go on until the body is `bodyBytes` long.
    void allow(qint64 bodyBytes);
    void stop();
    qint64 allowed() const { return m_allowed; }
    bool stopped() const { return m_stopped; }

    enum class Woke { ready, rung, timeout };
    // For the body's thread: sleeps until `fd` is ready for `events` (none: only the gate), the
    // caller rang, or `timeoutMs` passed (-1: no limit).
    Woke wait(int fd, short events, int timeoutMs);

private:
    void ring();

    int m_wake = -1; // an eventfd
    std::atomic<qint64> m_allowed{0};
    std::atomic_bool m_stopped{false};
};

// A body's thread, stopped when this goes and left to end on its own: a stop wakes it at once
// from poll(), but a write into a slow disk or a read from one is not cut short, and the owner,
// on the event loop, does not wait for it. So the work owns all it touches: the channel (shared),
// a descriptor of its own for the file, and reports that post nothing once their waiter went.
class BodyThread {
public:
    BodyThread(std::shared_ptr<ChannelGate> gate, std::function<void()> work)
        : m_gate(std::move(gate))
        , m_thread(std::move(work)) {}
    ~BodyThread() {
        m_gate->stop();
        m_thread.detach();
    }
    BodyThread(const BodyThread&) = delete;
    BodyThread& operator=(const BodyThread&) = delete;

private:
    std::shared_ptr<ChannelGate> m_gate;
    std::thread m_thread;
};

} // namespace parvolan::http
