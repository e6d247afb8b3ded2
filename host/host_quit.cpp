/*
 * Takes the host out through one sequence: request asks the library over the channel, and its
 * answer or the timeout leads to finish, which either leaves or stands down. Termination signals
 * join the same path, as the handler's byte wakes a notifier that makes a forced request.
 * m_running and m_forced carry the state between these steps.
 */
#include "host/host_quit.h"

#include "host/native_log.h"

#include <QVariant>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parvolan {

namespace {

// Written by the signal handler, read by the event loop: the only async-signal-safe way across.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

HostQuit::HostQuit(toolkit::BinaryMessenger& messenger, std::function<void()> flushSettings,
                   std::function<void(int)> leave, std::chrono::milliseconds bound)
    : m_channel(messenger, QString::fromLatin1(kChannel))
    , m_flushSettings(std::move(flushSettings))
    , m_leave(std::move(leave)) {
    m_bound.setSingleShot(true);
    m_bound.setInterval(bound);
    connect(&m_bound, &QTimer::timeout, this, [this] {
        velkLog(QStringLiteral("Parvolan: the library did not answer the exit request in time"));
        finish(true);
    });
}

HostQuit::~HostQuit() {
    *m_alive = false;
}

void HostQuit::request(bool force) {
    // Kept before the early return, so a signal during a running request still overrides a later
    // "cancel".
    m_forced = m_forced || force;
    if (m_running)
        return;
    m_running = true;
    velkLog(QStringLiteral("Parvolan: quitting"));
    // Started before the call, because an answer is dropped while the timer is not active.
    m_bound.start();
    m_channel.invokeMethod(QString::fromLatin1(kRequestExit), {},
                           [this, alive = std::weak_ptr<bool>(m_alive)](toolkit::MethodOutcome outcome) {
                               // After a timeout finish has already run, so a late answer must not
                               // run it again.
                               if (!alive.lock() || !m_running || !m_bound.isActive())
                                   return;
                               const auto* value = std::get_if<QVariant>(&outcome);
                               // A library without the handler cannot object: it may exit.
                               const bool cancelled = value && value->toString() == QLatin1String("cancel");
                               finish(!cancelled);
                           });
}

void HostQuit::finish(bool mayExit) {
    m_bound.stop();
    if (!mayExit && !m_forced) {
        velkLog(QStringLiteral("Parvolan: the library asked to keep running"));
        // Lets a later request ask again; on the way out the flag stays set.
        m_running = false;
        return;
    }
    if (m_flushSettings)
        m_flushSettings();
    flushNativeLog();
    if (m_leave)
        m_leave(0);
}

void HostQuit::watchTerminationSignals() {
    if (m_signals)
        return;
    // The pair is shared by the whole process and reused once open. Being non-blocking, it lets
    // the read loop below end when empty and keeps the handler from waiting.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        velkLog(QStringLiteral("Parvolan: cannot watch termination signals"));
        return;
    }
    m_signals = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_signals.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1)
            velkLog(QStringLiteral("Parvolan: signal %1 asks to quit").arg(int(byte)));
        request(true);
    });
    // Installed last, since the handler needs signalPipe[1] open.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace parvolan
