#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace parvolan::toolkit {

// A value (or failure) that arrives later, awaited by any number of coroutines. Completing
// it a second time does nothing, which is what "finish once" waits rely on. Complete it on the
// thread its waiters run on: waiters resume inside the completing call.
template <typename T> class Completer {
    struct Empty {};
    using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;

    struct State {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        // One at a time from the list itself: a waiter resumed first may destroy another's frame,
        // which then leaves the list instead of being resumed.
        void resumeAll() {
            while (!waiters.empty()) {
                const auto handle = waiters.front();
                waiters.erase(waiters.begin());
                handle.resume();
            }
        }
    };

public:
    Completer()
        : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->done; }
    // Names this completer and its copies, so a table can find the one it was handed.
    const void* id() const { return m_state.get(); }

    template <typename... Args> bool complete(Args&&... args) {
        if (m_state->done)
            return false;
        m_state->done = true;
        if constexpr (std::is_void_v<T>)
            m_state->value.emplace();
        else
            m_state->value.emplace(std::forward<Args>(args)...);
        auto keep = m_state;
        keep->resumeAll();
        return true;
    }

    bool completeError(std::exception_ptr error) {
        if (m_state->done)
            return false;
        m_state->done = true;
        m_state->error = std::move(error);
        auto keep = m_state;
        keep->resumeAll();
        return true;
    }

    // Lives in the waiting coroutine's frame while it waits. A frame destroyed before the value
    // came (its owner gave up on it) takes its handle out of the waiters on the way, so a later
    // completion never resumes a coroutine that is gone.
    struct Awaiter {
        std::shared_ptr<State> state;
        std::coroutine_handle<> waiting = {};

        explicit Awaiter(std::shared_ptr<State> s)
            : state(std::move(s)) {}
        // A copy or a moved-to awaiter waits for nothing of its own.
        Awaiter(const Awaiter& other)
            : state(other.state) {}
        Awaiter(Awaiter&& other) noexcept
            : state(std::move(other.state)), waiting(std::exchange(other.waiting, {})) {}
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter() {
            if (waiting && state)
                std::erase(state->waiters, waiting);
        }

        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) {
            waiting = handle;
            state->waiters.push_back(handle);
        }
        T await_resume() {
            waiting = {};
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

    // A task that finishes with this completer; handy where an API hands out a task.
    QCoro::Task<T> future() const {
        // The awaiter and the value are named locals: GCC 12 destroys a braced temporary in an
        // awaited expression twice, which here released the shared state once too often.
        Awaiter awaiter{m_state};
        if constexpr (std::is_void_v<T>) {
            co_await awaiter;
        } else {
            T value = co_await awaiter;
            co_return value;
        }
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan::toolkit
