#pragma once

#include <QString>

#include <functional>

namespace parvolan {

// Moves the calling thread ahead of every ordinary thread, for the threads whose lateness is heard
// or felt: the cable's reader and writer and the fast audio receiver. Such a thread must block
// between short bursts of work; the kernel's real-time throttling still leaves the rest of the
// machine a share of each core should one run away.
class RealTime {
public:
    // Round robin among the program's own real-time threads, below the sound server's (which
    // usually runs at 20 or above), so the program never delays the machine's audio.
    static constexpr int kPriority = 10;

    // Whether the calling thread now runs in the real-time class: through the desktop's real-time
    // broker (rtkit) where one answers, else by raising itself where the account may. Where
    // neither works (no broker, no CAP_SYS_NICE, no real-time limit), `log` hears "VelkAudio:
    // <thread name> stays ordinary (<error name>)" and the thread goes on as it was.
    static bool promote(const std::function<void(const QString&)>& log);
};

} // namespace parvolan
