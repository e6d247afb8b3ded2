#include "host/audio/real_time.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

QString currentThreadName() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return QStringLiteral("a thread");
    return QString::fromUtf8(name);
}

} // namespace

bool RealTime::promote(const std::function<void(const QString&)>& log) {
    // Reset on fork: a child process started from this thread must not inherit the class.
    sched_param parameters{};
    parameters.sched_priority = kPriority;
    if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) == 0)
        return true;
    const int error = errno;
    if (log) {
        const char* name = ::strerrorname_np(error);
        log(QStringLiteral("VelkAudio: %1 stays ordinary (%2)")
                .arg(currentThreadName(), name ? QString::fromLatin1(name) : QString::number(error)));
    }
    return false;
}

} // namespace parvolan
