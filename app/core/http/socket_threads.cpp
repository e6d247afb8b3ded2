#include "app/core/http/socket_threads.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <vector>

namespace parvolan::http {

namespace {

std::vector<QThread*>& socketThreads() {
    static std::vector<QThread*> threads;
    return threads;
}

void endSocketThreads() {
    for (QThread* thread : std::exchange(socketThreads(), {})) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

} // namespace

QThread* nextSocketThread() {
    static size_t next = 0;
    std::vector<QThread*>& threads = socketThreads();
    if (threads.empty()) {
        // Half the cores at most: the event loop and the other end of each body need theirs too.
        const int count = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
        for (int i = 0; i < count; ++i) {
            auto* thread = new QThread;
            thread->setObjectName(QStringLiteral("tls-%1").arg(i));
            thread->start();
            threads.push_back(thread);
        }
        qAddPostRoutine(endSocketThreads);
    }
    return threads[next++ % threads.size()];
}

} // namespace parvolan::http
