#include "app/core/http/socket_threads.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

namespace parvolan::http {

namespace {

struct SocketThread {
    QThread* thread = nullptr;
    std::shared_ptr<std::atomic_int> busy = std::make_shared<std::atomic_int>(0);
};

std::vector<SocketThread>& socketThreads() {
    static std::vector<SocketThread> threads;
    return threads;
}

void endSocketThreads() {
    for (const SocketThread& made : std::exchange(socketThreads(), {})) {
        made.thread->quit();
        made.thread->wait();
        delete made.thread;
    }
}

} // namespace

SocketThreadTurn nextSocketThread() {
    static size_t next = 0;
    std::vector<SocketThread>& threads = socketThreads();
    if (threads.empty()) {
        // One per core up to four, two at least: a striped transfer runs four lanes, and with the
        // bytes written where they are decrypted the event loop has little left to do. Even on two
        // cores two threads let the system spread the lanes.
        const int count = std::clamp(QThread::idealThreadCount(), 2, 4);
        for (int i = 0; i < count; ++i) {
            SocketThread made;
            made.thread = new QThread;
            made.thread->setObjectName(QStringLiteral("tls-%1").arg(i));
            made.thread->start();
            threads.push_back(made);
        }
        qAddPostRoutine(endSocketThreads);
    }
    // Among the least busy, the one after the last chosen: equal loads still take turns.
    size_t chosen = next % threads.size();
    for (size_t step = 0; step < threads.size(); ++step) {
        const size_t at = (next + step) % threads.size();
        if (threads[at].busy->load() < threads[chosen].busy->load())
            chosen = at;
    }
    next = chosen + 1;
    const std::shared_ptr<std::atomic_int> busy = threads[chosen].busy;
    ++*busy;
    return SocketThreadTurn{threads[chosen].thread, std::shared_ptr<void>(nullptr, [busy](void*) { --*busy; })};
}

} // namespace parvolan::http
