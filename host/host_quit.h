#pragma once

#include "toolkit/method_channel.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

// The one way the host ends. The library is asked whether it may exit; it runs its own stop
// steps (the assistant rests, playback stops, device links and transfers are told, uploads
// close), each within its own time limit, and answers. The host then writes its settings and
// its last log lines and leaves the event loop. A library that does not answer within `bound`
// does not keep the process alive.
class HostQuit : public QObject {
    Q_OBJECT
public:
    // The channel and method through which the host asks the library whether it may exit; the
    // answer is "exit" or "cancel".
    static constexpr const char* kChannel = "parvolan/lifecycle";
    static constexpr const char* kRequestExit = "requestExit";
    // Above the sum of the library's own step limits (4 s + 300 ms + 400 ms + 2 s).
    static constexpr std::chrono::milliseconds kDefaultBound{10'000};

    // `flushSettings` writes what the host still holds in memory; `leave` ends the event loop
    // (tests observe it instead).
    HostQuit(toolkit::BinaryMessenger& messenger, std::function<void()> flushSettings,
             std::function<void(int)> leave, std::chrono::milliseconds bound = kDefaultBound);
    ~HostQuit() override;

    // Starts the sequence; a request while one runs changes nothing. `force` (a signal from the
    // system) ends the process even when the library answers "cancel".
    void request(bool force = false);

    bool running() const { return m_running; }

    // SIGTERM and SIGINT start the sequence instead of ending the process on the spot: the
    // handler only writes a byte to a pipe, and the event loop reads it.
    void watchTerminationSignals();

private:
    void finish(bool mayExit);

    toolkit::MethodChannel m_channel;
    std::function<void()> m_flushSettings;
    std::function<void(int)> m_leave;
    QTimer m_bound;
    bool m_running = false;
    bool m_forced = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<QSocketNotifier> m_signals;
};

} // namespace parvolan
