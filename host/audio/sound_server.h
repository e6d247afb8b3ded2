#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;
class QTimer;

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;

namespace parvolan::sound {

// The program's one connection to the machine's sound server (PipeWire). Its events and every
// stream's process callbacks run on its own thread loop ("velk-audio" and PipeWire's data
// threads), never on the event loop. A machine without a sound server is an ordinary case: the
// connection is tried when something needs it, fails at once, and is tried again only when the
// next thing needs it, so nothing polls or spins. Connecting never holds up the event loop: a
// server that is slow to answer (busy, or hung) is waited for by callbacks, not by the thread.
class SoundServer {
public:
    using Log = std::function<void(const QString&)>;

    explicit SoundServer(Log log = {});
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    using Ready = std::function<void(bool connected)>;
    // Connects when not connected (or when the server went away since) and calls `ready` on this
    // (the constructing) thread once the server has told its devices and its default choices, or
    // once it is clear it will not (no server: at once; no answer: after `kConnectMs`). A call
    // while a connection is being made waits for that same connection. Called on the thread the
    // server was made on, whose event loop hears the answer; `ready` may be called before this
    // returns. Waiters still waiting when the server is destroyed are dropped, never called.
    void whenConnected(Ready ready);
    // Whether a connection is made and has told its devices.
    bool connected() const { return m_core != nullptr && !m_lost.load() && m_ready.load(); }
    // How long a server that took the connection may take to answer it.
    static constexpr int kConnectMs = 2000;

    // Holds the loop's lock: every PipeWire call outside the loop's own thread is made under it.
    class Lock {
    public:
        explicit Lock(SoundServer& server);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* m_loop;
    };

    // Waits until the server has answered everything asked so far (at most `timeoutMs`); answers
    // whether it did. The caller holds the lock exactly once: the wait gives up one level of it,
    // and the sound thread needs it free to hear the answer.
    bool roundTrip(int timeoutMs = 2000);

    // Whether the thread that runs the streams' process callbacks is in the real-time class;
    // none before it exists.
    std::optional<bool> dataThreadRealTime() const;

    pw_core* core() const { return m_core; }
    pw_context* context() const { return m_context; }
    pw_thread_loop* threadLoop() const { return m_loop; }
    pw_loop* loop() const;
    const Log& log() const { return m_log; }

    // Heard on the loop thread each time a connection is made, so that the device list can
    // listen to the new registry.
    void onConnected(std::function<void()> connected) { m_connected = std::move(connected); }
    // Heard under the lock just before a connection ends: what was made on it (streams, the
    // loopback, the registry's handles) cannot outlive it, so each owner ends its own first.
    // `watch` answers a number for `unwatch`; both under the lock.
    int watch(std::function<void()> disconnecting);
    void unwatch(int id);
    // Counts connections: a handle made on an earlier one is gone with it.
    int generation() const { return m_generation; }

private:
    struct Listener;
    bool start();
    void disconnect();
    void sayWhetherRealTime();
    // On the loop thread: the connection's answers, in order.
    void heardDone(int seq);
    // On the constructing thread: ends connection attempt `attempt` and answers its waiters.
    void finishConnect(int attempt, bool ok);
    void postFinish(bool ok);

    Log m_log;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    std::unique_ptr<Listener> m_listener;
    std::atomic<bool> m_lost{false};
    int m_pendingSeq = -1;
    bool m_synced = false;
    // The two answers a new connection waits for (registry, then what was bound from it), and
    // whose answer is the second.
    int m_connectSeq = -1;
    int m_connectStep = 0;
    std::atomic<bool> m_ready{false};
    bool m_connecting = false;
    int m_attempt = 0;
    std::vector<Ready> m_waiters;
    // Lives on the constructing thread: the loop thread posts the connection's end to it, and it
    // takes the posts with it when the server goes.
    std::unique_ptr<QObject> m_home;
    QTimer* m_connectTimer = nullptr;
    bool m_saidMissing = false;
    bool m_saidClass = false;
    bool m_started = false;
    std::function<void()> m_connected;
    std::map<int, std::function<void()>> m_watchers;
    int m_nextWatcher = 0;
    int m_generation = 0;
};

} // namespace parvolan::sound
