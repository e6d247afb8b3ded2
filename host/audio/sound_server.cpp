#include "host/audio/sound_server.h"

#include <pipewire/pipewire.h>

#include <QObject>
#include <QTimer>

#include <mutex>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace parvolan::sound {

struct SoundServer::Listener {
    spa_hook hook{};
};

namespace {

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

SoundServer::SoundServer(Log log) : m_log(std::move(log)) {}

bool SoundServer::start() {
    // Made on first use, so a run that never plays or records sound starts nothing of it.
    if (m_started)
        return m_context != nullptr;
    m_started = true;
    initOnce();
    m_loop = pw_thread_loop_new("velk-audio", nullptr);
    if (!m_loop)
        return false;
    // The real-time client configuration: the data thread that runs every stream's process
    // callback asks the desktop's real-time broker (rtkit) for its class, else takes it itself
    // where the account may.
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!m_context || pw_thread_loop_start(m_loop) != 0) {
        if (m_log)
            m_log(QStringLiteral("VelkAudio: the sound thread could not start"));
        if (m_context)
            pw_context_destroy(m_context);
        m_context = nullptr;
        return false;
    }
    return true;
}

SoundServer::~SoundServer() {
    if (m_loop)
        pw_thread_loop_stop(m_loop);
    // The loop thread has ended, so nothing posts to `m_home` any more; its posts go with it.
    m_waiters.clear();
    m_home.reset();
    m_connectTimer = nullptr;
    disconnect();
    if (m_context)
        pw_context_destroy(m_context);
    if (m_loop)
        pw_thread_loop_destroy(m_loop);
}

pw_loop* SoundServer::loop() const {
    return m_loop ? pw_thread_loop_get_loop(m_loop) : nullptr;
}

SoundServer::Lock::Lock(SoundServer& server) : m_loop(server.m_loop) {
    if (m_loop)
        pw_thread_loop_lock(m_loop);
}

SoundServer::Lock::~Lock() {
    if (m_loop)
        pw_thread_loop_unlock(m_loop);
}

int SoundServer::watch(std::function<void()> disconnecting) {
    m_watchers[++m_nextWatcher] = std::move(disconnecting);
    return m_nextWatcher;
}

void SoundServer::unwatch(int id) {
    m_watchers.erase(id);
}

void SoundServer::disconnect() {
    if (m_core) {
        // Copied: a watcher may unwatch itself.
        const auto watchers = m_watchers;
        for (const auto& [id, disconnecting] : watchers)
            disconnecting();
    }
    if (m_listener)
        spa_hook_remove(&m_listener->hook);
    m_listener.reset();
    if (m_core)
        pw_core_disconnect(m_core);
    m_core = nullptr;
    m_ready = false;
    m_connectStep = 0;
}

void SoundServer::whenConnected(Ready ready) {
    if (!start()) {
        ready(false);
        return;
    }
    if (m_connecting) {
        m_waiters.push_back(std::move(ready));
        return;
    }
    if (connected()) {
        ready(true);
        return;
    }
    {
        Lock lock(*this);
        // A lost server's streams are gone with it; their owners see them fail and end them.
        disconnect();
        m_lost = false;
        m_ready = false;
        // Only the local socket: a server that is not there is known at once.
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (!m_core) {
            if (m_log && !m_saidMissing)
                m_log(QStringLiteral("VelkAudio: no sound server here"));
            m_saidMissing = true;
        }
    }
    if (!m_core) {
        ready(false);
        return;
    }
    m_saidMissing = false;
    m_connecting = true;
    const int attempt = ++m_attempt;
    m_waiters.push_back(std::move(ready));
    if (!m_home)
        m_home = std::make_unique<QObject>();
    if (!m_connectTimer) {
        m_connectTimer = new QTimer(m_home.get());
        m_connectTimer->setSingleShot(true);
    }
    m_connectTimer->disconnect();
    QObject::connect(m_connectTimer, &QTimer::timeout, m_home.get(), [this, attempt] {
        if (m_log)
            m_log(QStringLiteral("VelkAudio: the sound server did not answer"));
        finishConnect(attempt, false);
    });
    m_connectTimer->start(kConnectMs);

    Lock lock(*this);
    ++m_generation;
    sayWhetherRealTime();
    m_listener = std::make_unique<Listener>();
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = [](void* data, uint32_t id, int seq) {
            if (id == PW_ID_CORE)
                static_cast<SoundServer*>(data)->heardDone(seq);
        };
        e.error = [](void* data, uint32_t id, int, int res, const char* message) {
            auto* self = static_cast<SoundServer*>(data);
            // The connection itself failing (the server ended) is the only error that ends it.
            if (id == PW_ID_CORE && res == -EPIPE) {
                self->m_lost = true;
                if (self->m_log)
                    self->m_log(QStringLiteral("VelkAudio: the sound server went away (%1)").arg(QString::fromUtf8(message)));
                pw_thread_loop_signal(self->m_loop, false);
                if (self->m_connectStep > 0)
                    self->postFinish(false);
            }
        };
        return e;
    }();
    pw_core_add_listener(m_core, &m_listener->hook, &events, this);
    if (m_connected)
        m_connected();
    // Twice: the first answer brings the registry, the second what was bound from it (the
    // session manager's choice of default devices). Heard on the loop thread, which asks the
    // second itself.
    m_connectStep = 1;
    m_connectSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
}

void SoundServer::heardDone(int seq) {
    if (seq == m_pendingSeq) {
        m_synced = true;
        pw_thread_loop_signal(m_loop, false);
    }
    if (m_connectStep == 0 || seq != m_connectSeq)
        return;
    if (m_connectStep == 1) {
        m_connectStep = 2;
        m_connectSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
        return;
    }
    postFinish(true);
}

void SoundServer::postFinish(bool ok) {
    // Under the loop's lock, on its thread. The attempt is read here: a later attempt can only
    // begin after this one has been answered.
    m_connectStep = 0;
    const int attempt = m_attempt;
    QMetaObject::invokeMethod(m_home.get(), [this, attempt, ok] { finishConnect(attempt, ok); }, Qt::QueuedConnection);
}

void SoundServer::finishConnect(int attempt, bool ok) {
    if (!m_connecting || attempt != m_attempt)
        return; // answered already (the server answered as the wait ran out)
    m_connecting = false;
    m_connectTimer->stop();
    {
        Lock lock(*this);
        m_connectStep = 0;
        if (ok && !m_lost.load())
            m_ready = true;
        else
            disconnect();
    }
    const bool connectedNow = m_ready.load();
    // Copied out first: a waiter may ask again, which starts a new attempt with its own waiters.
    std::vector<Ready> waiters = std::exchange(m_waiters, {});
    for (const Ready& ready : waiters)
        ready(connectedNow);
}

std::optional<bool> SoundServer::dataThreadRealTime() const {
    pw_data_loop* data = m_context ? pw_context_get_data_loop(m_context) : nullptr;
    spa_thread* thread = data ? pw_data_loop_get_thread(data) : nullptr;
    if (!thread)
        return std::nullopt;
    int policy = SCHED_OTHER;
    sched_param parameters{};
    if (pthread_getschedparam(reinterpret_cast<pthread_t>(thread), &policy, &parameters) != 0)
        return std::nullopt;
    return (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
}

void SoundServer::sayWhetherRealTime() {
    if (m_saidClass || !m_log)
        return;
    const std::optional<bool> realTime = dataThreadRealTime();
    if (!realTime)
        return;
    m_saidClass = true;
    // The sound still plays, only less surely on a busy machine.
    if (!*realTime)
        m_log(QStringLiteral("VelkAudio: data-loop stays ordinary (no real-time broker and no allowance)"));
}

bool SoundServer::roundTrip(int timeoutMs) {
    if (!m_core || m_lost.load())
        return false;
    m_synced = false;
    m_pendingSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
    timespec deadline{};
    pw_thread_loop_get_time(m_loop, &deadline, static_cast<int64_t>(timeoutMs) * SPA_NSEC_PER_MSEC);
    while (!m_synced && !m_lost.load()) {
        if (pw_thread_loop_timed_wait_full(m_loop, &deadline) != 0)
            break;
    }
    return m_synced;
}

} // namespace parvolan::sound
