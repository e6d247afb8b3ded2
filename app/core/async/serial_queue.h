#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace parvolan {

// Runs jobs strictly one after another, in the order they asked for their turn, whatever
// each one's outcome. A job awaits its turn and holds it until the turn object goes (at the
// end of its scope, also when it throws):
//
//     SerialQueue::Waiting waiting = queue.turn();
//     SerialQueue::Turn turn = co_await waiting;
//
// The queue's state is shared with the waiting jobs, so the queue may go while they wait.
class SerialQueue {
    struct State {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    class Turn {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state)
            : m_state(std::move(state)) {}
        Turn(Turn&& other) noexcept
            : m_state(std::exchange(other.m_state, nullptr)) {}
        Turn& operator=(Turn&& other) noexcept {
            if (this != &other) {
                release();
                m_state = std::exchange(other.m_state, nullptr);
            }
            return *this;
        }
        ~Turn() { release(); }

        // Lets the next job start; the destructor does it when this was not called.
        void release() {
            const std::shared_ptr<State> state = std::exchange(m_state, nullptr);
            if (!state)
                return;
            if (state->waiting.empty()) {
                state->busy = false;
                return;
            }
            // The queue stays busy: the turn passes straight to the oldest waiter, which
            // resumes from the event loop, never inside the job that is ending.
            const std::coroutine_handle<> next = state->waiting.front();
            state->waiting.pop_front();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    class Waiting {
    public:
        explicit Waiting(std::shared_ptr<State> state)
            : m_state(std::move(state)) {}
        bool await_ready() {
            if (m_state->busy)
                return false;
            m_state->busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiting.push_back(waiter); }
        Turn await_resume() { return Turn(m_state); }

    private:
        std::shared_ptr<State> m_state;
    };

    // Awaiting the answer resumes once every earlier turn has been released.
    Waiting turn() { return Waiting(m_state); }
    bool busy() const { return m_state->busy; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace parvolan
