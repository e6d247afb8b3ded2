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

        void resumeAll() {
            auto waiting = std::move(waiters);
            waiters.clear();
            for (auto handle : waiting)
                handle.resume();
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

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() {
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
