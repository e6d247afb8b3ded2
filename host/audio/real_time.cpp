#include "host/audio/real_time.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

// The desktop's real-time broker (rtkit, on the system bus) raises a thread of an account that may
// not raise itself. It asks every process it raises to bound the time a real-time thread may run
// without blocking, so the kernel can stop one that runs away.
bool askRealtimeKit() {
    constexpr rlim_t kMostRunUs = 200'000;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kMostRunUs) {
        const rlimit bounded{kMostRunUs, kMostRunUs};
        if (::setrlimit(RLIMIT_RTTIME, &bounded) != 0)
            return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.RealtimeKit1"),
                                                       QStringLiteral("/org/freedesktop/RealtimeKit1"),
                                                       QStringLiteral("org.freedesktop.RealtimeKit1"),
                                                       QStringLiteral("MakeThreadRealtime"));
    call << static_cast<qulonglong>(::gettid()) << static_cast<uint>(RealTime::kPriority);
    // A broker that does not answer within a second is as good as none; only this thread waits.
    return bus.call(call, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool RealTime::promote(const std::function<void(const QString&)>& log) {
    if (askRealtimeKit())
        return true;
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
