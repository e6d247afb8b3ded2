#pragma once

#include <QCoroTask>

#include <utility>

namespace parvolan {

// The library's coroutine type. It is QCoro's task, marked so that the build refuses a task
// that is neither awaited nor handed to startDetached: a dropped task keeps running and its
// failure disappears with it.
template <typename T = void>
class [[nodiscard("await the task or hand it to startDetached")]] Task : public QCoro::Task<T> {
public:
    Task() = default;
    // The promise makes a plain QCoro task; the coroutine's return value is built from it.
    Task(QCoro::Task<T>&& task) noexcept
        : QCoro::Task<T>(std::move(task)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
};

} // namespace parvolan
