#include "app/core/async/in_parts.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace parvolan {

namespace {

// Items per part: below a few parts the threads would cost more than they save.
constexpr size_t kItemsPerPart = 16'384;

} // namespace

int partsFor(size_t count) {
    const size_t threads = size_t(std::max(1, QThread::idealThreadCount()));
    return int(std::clamp<size_t>(count / kItemsPerPart, 1, threads));
}

// The callers run in disk workers, and these parts only compute, so they go to the processor
// pool rather than take disk threads.
void inParts(int parts, const std::function<void(int)>& part) {
    if (parts <= 1) {
        if (parts == 1)
            part(0);
        return;
    }
    struct Shared {
        std::atomic<int> next{0};
        int parts = 0;
        const std::function<void(int)>* part = nullptr; // read only while a part is unfinished
        std::mutex mutex;
        std::condition_variable done;
        int finished = 0;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>();
    shared->parts = parts;
    shared->part = &part;
    const auto takeParts = [](Shared& work) {
        for (int next = work.next.fetch_add(1); next < work.parts; next = work.next.fetch_add(1)) {
            std::exception_ptr failure;
            try {
                (*work.part)(next);
            } catch (...) { // carried to the caller, which throws it again
                failure = std::current_exception();
            }
            const std::lock_guard lock(work.mutex);
            if (failure && !work.failure)
                work.failure = failure;
            if (++work.finished == work.parts)
                work.done.notify_all();
        }
    };
    // The pool is gone only while the program ends; this thread then takes every part.
    if (QThreadPool* const pool = QThreadPool::globalInstance()) {
        for (int helper = 1; helper < parts; ++helper)
            pool->start([shared, takeParts] { takeParts(*shared); });
    }
    takeParts(*shared);
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished == parts; });
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}

} // namespace parvolan
