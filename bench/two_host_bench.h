#pragma once

// What the benchmarks that run as two processes on two virtual hosts share: the notes they
// leave each other in a shared folder, a wait on the event loop that gives up after a bound,
// and a task run to its end.

#include "app/core/async/task.h"
#include "tests/support/lan_notes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace parvolan::bench {

// The folder the two processes share; the program sets it from its arguments.
inline QString& notesFolder() {
    static QString folder;
    return folder;
}

inline void leaveNote(const QString& name, const QString& text = {}) {
    if (!test::writeNote(notesFolder(), name, text))
        qFatal("cannot leave a note");
}

inline std::optional<QString> readNote(const QString& name) {
    return test::noteIn(notesFolder(), name);
}

// The processor time all of this process's threads have used so far, in seconds: what
// `perf stat -e task-clock` counts for the reference programs.
inline double processorSeconds() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

inline void waitFor(const std::function<bool()>& done, int timeoutMs, const char* what) {
    QElapsedTimer waited;
    waited.start();
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (waited.elapsed() > timeoutMs) {
            std::fprintf(stderr, "%s: gave up waiting for %s\n", qPrintable(QCoreApplication::applicationName()), what);
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

template <typename T> T await(Task<T>&& task) {
    auto out = std::make_shared<std::pair<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>,
                                          std::exception_ptr>>();
    auto done = std::make_shared<bool>(false);
    // The waiting coroutine runs on its own; it only marks the outcome.
    [](Task<T> work, decltype(out) result, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                result->first.emplace(true);
            } else {
                result->first.emplace(co_await std::move(work));
            }
        } catch (...) {
            result->second = std::current_exception();
        }
        *finished = true;
    }(std::move(task), out, done);
    waitFor([&] { return *done; }, 600'000, "a task");
    if (out->second)
        std::rethrow_exception(out->second);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->first);
}

} // namespace parvolan::bench
