#pragma once

#include "app/core/async/detached.h"
#include "app/core/async/task.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/pairing/approval_clock.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace parvolan {

// Where the application stands with the user: in front; in the background (another window is
// in front, or this one is hidden); put away, where nothing can be shown until it comes back;
// or not known yet (no window system).
enum class AppPresence { unknown, front, background, away };

// The one line every question to the owner waits in: strictly one at a time, in the order
// they were put. A question whose deadline has passed is never asked; one that fails fails
// alone and the next one runs. While the application is in the background the user's
// attention is requested and the question is asked at once; while it is put away the question
// waits for its return or its deadline, whichever comes first.
class ApprovalQueue {
public:
    static inline const QString kTag = QStringLiteral("VelkConnectApprovals");

    template <typename T> using Ask = std::function<Task<std::optional<T>>()>;

    struct Environment {
        std::shared_ptr<ApprovalClock> clock;
        // Empty: not known.
        std::function<AppPresence()> presence;
        // Requests the user's attention for the window; its failures are its own.
        std::function<void()> attention;
        // Waits until the question just answered has left the screen; empty: nothing to wait for.
        std::function<Task<void>()> settled;
    };

    explicit ApprovalQueue(Environment environment);
    ~ApprovalQueue();
    ApprovalQueue(const ApprovalQueue&) = delete;
    ApprovalQueue& operator=(const ApprovalQueue&) = delete;

    // Puts a question in line. `ask` runs when its turn comes, the application can show it
    // and the deadline has not passed, and not at all once `giveUp` has completed. The answer
    // is nothing when it was not asked, when the owner gave none, or when the deadline passed
    // (the caller hears that at the deadline, even while the question still waits or shows).
    template <typename T>
    Task<std::optional<T>> queue(QDateTime deadline, Ask<T> ask,
                                 std::optional<toolkit::Completer<void>> giveUp = std::nullopt);

    // Whether a question can be shown now; in the background this requests attention first.
    bool canAsk() const;
    // The application's presence changed: a question waiting for its return looks again.
    void presenceChanged();
    // The interface went away: questions still in line end without being asked.
    void dispose();
    bool mounted() const;
    ApprovalClock& clock() const;

private:
    struct State {
        Environment environment;
        bool mounted = true;
        toolkit::Completer<void> tail;
        std::optional<toolkit::Completer<bool>> resume;

        QDateTime now() const { return environment.clock->now(); }
        AppPresence presence() const {
            return environment.presence ? environment.presence() : AppPresence::unknown;
        }
        void attention() const {
            if (environment.attention)
                environment.attention();
        }
    };
    struct Turn {
        toolkit::Completer<void> previous;
        toolkit::Completer<void> mine;
    };

    static Turn takeTurn(State& state);
    static Task<bool> ready(std::shared_ptr<State> state, QDateTime deadline);
    static Task<void> settle(std::shared_ptr<State> state);
    template <typename T>
    static Task<void> run(std::shared_ptr<State> state, Turn turn, QDateTime deadline, Ask<T> ask,
                          std::optional<toolkit::Completer<void>> giveUp, toolkit::Completer<std::optional<T>> answer);

    std::shared_ptr<State> m_state;
};

template <typename T>
Task<std::optional<T>> ApprovalQueue::queue(QDateTime deadline, Ask<T> ask,
                                            std::optional<toolkit::Completer<void>> giveUp) {
    const std::shared_ptr<State> state = m_state;
    toolkit::Completer<std::optional<T>> answer;
    // The place in line is taken now, before anything waits, so the order is the order of calls.
    const Turn turn = takeTurn(*state);
    const ApprovalClock::Alarm alarm =
        state->environment.clock->at(deadline, [answer]() mutable { answer.complete(std::nullopt); });
    startDetached(run<T>(state, turn, deadline, std::move(ask), std::move(giveUp), answer), kTag);
    std::optional<T> result = co_await answer;
    co_return result;
}

template <typename T>
Task<void> ApprovalQueue::run(std::shared_ptr<State> state, Turn turn, QDateTime deadline, Ask<T> ask,
                              std::optional<toolkit::Completer<void>> giveUp,
                              toolkit::Completer<std::optional<T>> answer) {
    co_await turn.previous;
    bool asked = false;
    try {
        bool canShow = state->mounted && state->now() < deadline;
        if (canShow) {
            const bool isReady = co_await ready(state, deadline);
            canShow = isReady;
        }
        if (canShow && !answer.isCompleted() && !(giveUp && giveUp->isCompleted())) {
            asked = true;
            std::optional<T> value = co_await ask();
            answer.complete(std::move(value));
        }
    } catch (...) {
        LoggingService::warning(QStringLiteral("A question to the owner failed"), kTag, std::current_exception());
        answer.completeError(std::current_exception());
    }
    answer.complete(std::nullopt);
    if (asked) {
        try {
            co_await settle(state);
        } catch (...) {
            LoggingService::warning(QStringLiteral("A question did not leave the screen cleanly"), kTag,
                                    std::current_exception());
        }
    }
    turn.mine.complete();
}

} // namespace parvolan
