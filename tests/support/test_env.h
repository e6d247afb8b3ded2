#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <QEventLoop>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <functional>
#include <optional>
#include <type_traits>

namespace parvolan::test {

// The private folder every test process runs in (HOME and the XDG folders point inside it).
QString sandboxRoot();

// Runs the event loop until `done` answers true or `timeoutMs` passes (a liveness bound, not a
// measurement); answers whether `done` became true.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Lets queued deliveries run: processes pending events a few times.
void drainEvents();

// Runs a task to its end on the event loop and answers its value (rethrows its failure).
// QCoro's own waitFor never returns when the task throws, so the failure is carried across here.
// A task that never ends fails the test after `timeoutMs` (a liveness bound, not a measurement)
// instead of hanging until the test runner kills the process without a word.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 60'000) {
    // Shared with the waiting coroutine, which may outlive this call when the task hangs.
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr failure;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> work, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                out->value.emplace(true);
            } else {
                out->value.emplace(co_await std::move(work));
            }
        } catch (...) {
            out->failure = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    QElapsedTimer waited;
    waited.start();
    // Wakes the wait below now and then, so the bound is checked even when nothing happens.
    QTimer wake;
    wake.start(100);
    while (!outcome->done) {
        if (waited.elapsed() > timeoutMs) {
            ADD_FAILURE() << "a task did not finish within " << timeoutMs << " ms";
            throw std::runtime_error("task did not finish");
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace parvolan::test
