// The threads that carry sound run in the real-time class, and only those; a thread that may not
// raise itself goes on as it was and says why.

#include "host/audio/real_time.h"
#include "host/transport/cable_mux.h"
#include "host/transport/cable_socket_pipes.h"
#include "host/transport/fast_udp.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <map>
#include <thread>

using namespace parvolan;
using namespace parvolan::cable;

namespace {

// The scheduling policy of each thread of this process, by name (the last of a name wins).
std::map<QString, int> policiesByName() {
    std::map<QString, int> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const int policy = ::sched_getscheduler(tid.toInt());
        if (policy >= 0)
            out[QString::fromUtf8(comm.readAll().trimmed())] = policy;
    }
    return out;
}

// Waits until the threads named `names` all exist.
std::map<QString, int> waitForThreads(std::initializer_list<const char*> names) {
    std::map<QString, int> policies;
    for (int i = 0; i < 500; ++i) {
        policies = policiesByName();
        bool all = true;
        for (const char* name : names)
            all = all && policies.contains(QString::fromLatin1(name));
        if (all)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return policies;
}

// Whether this account may use the real-time class at all (root, CAP_SYS_NICE or a real-time
// limit); asked on a thread of its own that ends with the answer.
bool mayUseRealTime() {
    bool may = false;
    std::thread([&] { may = RealTime::promote({}); }).join();
    return may;
}

// Takes CAP_SYS_NICE out of the calling thread's effective set: capabilities belong to each
// thread here, so the rest of the process keeps it.
bool dropNiceCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr int kRealTime = SCHED_RR | SCHED_RESET_ON_FORK;

TEST(RealTimeTest, TheCablesReaderAndWriterAndTheAudioReceiverRunAheadOfOrdinaryThreads) {
    if (!mayUseRealTime())
        GTEST_SKIP() << "this account may not use the real-time class";
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto mux = CableMux::create(socketReadPipe(fds[0], "closed"), socketGatherPipe(fds[0]), false, {}, {});
    mux->start("{}");
    FastDatagrams udp({});
    ASSERT_NE(udp.port(), 0);

    const auto policies = waitForThreads({"cable-read", "cable-write", "cable-ping", "fast-udp-in", "fast-udp-hello"});
    ASSERT_TRUE(policies.contains("cable-read") && policies.contains("fast-udp-hello"));
    EXPECT_EQ(policies.at("cable-read"), kRealTime);
    EXPECT_EQ(policies.at("cable-write"), kRealTime);
    EXPECT_EQ(policies.at("fast-udp-in"), kRealTime);
    // The helpers around them stay ordinary.
    EXPECT_EQ(policies.at("cable-ping"), SCHED_OTHER);
    EXPECT_EQ(policies.at("fast-udp-hello"), SCHED_OTHER);

    mux->close("done");
    ::shutdown(fds[0], SHUT_RDWR);
    ::close(fds[1]);
}

TEST(RealTimeTest, AThreadThatMayNotRaiseItselfStaysOrdinaryAndSaysWhy) {
    // No real-time limit for the process, and no CAP_SYS_NICE on the asking thread.
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTPRIO, &kept), 0);
    rlimit none = kept;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_RTPRIO, &none), 0);
    QStringList logged;
    bool promoted = true;
    int policy = -1;
    bool dropped = false;
    std::thread([&] {
        pthread_setname_np(pthread_self(), "no-nice");
        dropped = dropNiceCapability();
        promoted = RealTime::promote([&](const QString& line) { logged.append(line); });
        policy = ::sched_getscheduler(0);
    }).join();
    ::setrlimit(RLIMIT_RTPRIO, &kept);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(promoted);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(logged, QStringList{QStringLiteral("VelkAudio: no-nice stays ordinary (EPERM)")});
}

} // namespace
