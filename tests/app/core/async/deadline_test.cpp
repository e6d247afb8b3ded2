/*
 * Checks how withDeadline settles a wait: by the awaited value, by its failure, or by a fallback
 * or exception once time runs out. All tests but the last swap in a timer factory that records the
 * delay and callback, so the test decides when time passes. A timer's destruction marks its
 * record, which shows whether an alarm outlived its wait.
 */
#include "app/core/async/deadline.h"

#include "app/core/log/logging_service.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvolan::test {
namespace {

using std::chrono::milliseconds;

// The alarms a deadline set, fired by the test instead of by time.
struct Alarms {
    struct Alarm {
        milliseconds after{};
        std::function<void()> fire;
        bool dropped = false;
    };
    // Shared with the timers, so a record can still be read after its timer is destroyed.
    std::vector<std::shared_ptr<Alarm>> set;

    // The factory holds a pointer to this object, which must therefore outlive each call of it.
    DeadlineTimers timers() {
        return [this] {
            struct Timer final : DeadlineTimer {
                Alarms* alarms;
                std::shared_ptr<Alarm> alarm = std::make_shared<Alarm>();
                explicit Timer(Alarms* owner) : alarms(owner) { alarms->set.push_back(alarm); }
                ~Timer() override { alarm->dropped = true; }
                void start(milliseconds after, std::function<void()> fire) override {
                    alarm->after = after;
                    alarm->fire = std::move(fire);
                }
            };
            return std::make_unique<Timer>(this);
        };
    }
    // Fires the single alarm as if its time had come. It fails if the timer is already destroyed,
    // since a real one could no longer fire.
    void pass() {
        ASSERT_EQ(set.size(), 1u);
        ASSERT_FALSE(set.front()->dropped) << "the deadline was already gone";
        set.front()->fire();
    }
};

TEST(DeadlineTest, TheValueThatComesInTimeWinsAndTheAlarmGoes) {
    Alarms alarms;
    toolkit::Completer<int> answer;
    Task<int> waiting = withDeadline(answer, milliseconds(1500), -1, alarms.timers());
    // The alarm is already set when withDeadline returns, before anything awaits the task.
    ASSERT_EQ(alarms.set.size(), 1u);
    EXPECT_EQ(alarms.set.front()->after, milliseconds(1500));
    answer.complete(7);
    EXPECT_EQ(await(std::move(waiting)), 7);
    EXPECT_TRUE(alarms.set.front()->dropped) << "an alarm outlived the wait it guarded";
}

TEST(DeadlineTest, TheDeadlineGivesTheFallbackToEveryHolderOfTheAwaited) {
    Alarms alarms;
    toolkit::Completer<int> answer;
    Task<int> waiting = withDeadline(answer, milliseconds(10), -1, alarms.timers());
    alarms.pass();
    EXPECT_EQ(await(std::move(waiting)), -1);
    // The deadline completes the caller's own completer, so other holders see the fallback too and
    // a later complete(7) returns false.
    EXPECT_TRUE(answer.isCompleted());
    EXPECT_FALSE(answer.complete(7)) << "a late answer changed what the deadline settled";
}

TEST(DeadlineTest, AFailingDeadlineThrowsItsFailureAndAnEarlierFailurePassesThrough) {
    const auto late = std::make_exception_ptr(std::runtime_error("late"));
    {
        Alarms alarms;
        toolkit::Completer<void> opened;
        Task<void> waiting = withDeadline(opened, milliseconds(10), late, alarms.timers());
        alarms.pass();
        // The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the
        // exception.
        EXPECT_THROW(
            {
                try {
                    await(std::move(waiting));
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "late");
                    throw;
                }
            },
            std::runtime_error);
    }
    {
        Alarms alarms;
        toolkit::Completer<QString> answer;
        Task<QString> waiting = withDeadline(answer, milliseconds(10), late, alarms.timers());
        answer.completeError(std::make_exception_ptr(std::invalid_argument("refused")));
        EXPECT_THROW(await(std::move(waiting)), std::invalid_argument);
        EXPECT_TRUE(alarms.set.front()->dropped);
    }
}

// The gate is taken by value, and the copy shares its state with the test's gate: completing that
// one resumes this coroutine.
Task<bool> answerOf(toolkit::Completer<bool> gate) {
    const bool value = co_await gate;
    co_return value;
}

Task<bool> failureAfter(toolkit::Completer<void> gate) {
    co_await gate;
    throw std::runtime_error("the other side broke");
}

TEST(DeadlineTest, ATaskRacesTheDeadlineAndALateFailureIsLogged) {
    {
        Alarms alarms;
        toolkit::Completer<bool> gate;
        Task<bool> waiting = withDeadline(answerOf(gate), milliseconds(10), false, alarms.timers());
        gate.complete(true);
        EXPECT_TRUE(await(std::move(waiting)));
    }
    QStringList logged;
    LoggingService::setSink([&logged](const LogRecord& record) { logged.append(record.line); });
    Alarms alarms;
    toolkit::Completer<void> gate;
    Task<bool> waiting = withDeadline(failureAfter(gate), milliseconds(10), false, alarms.timers());
    alarms.pass();
    EXPECT_FALSE(await(std::move(waiting)));
    // The wait has already ended with false, so the exception thrown now reaches no awaiter and
    // has to show up in the log.
    gate.complete();
    // Resets the sink, which refers to the local list, before that list goes out of scope.
    LoggingService::setSink({});
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.front().contains(QStringLiteral("the other side broke"))) << logged.front().toStdString();
}

// Passes no factory, so the default timer must fire while await runs; the completer is never
// completed, and only the deadline can end the wait.
TEST(DeadlineTest, TheEventLoopTimerFiresOnItsOwn) {
    toolkit::Completer<int> never;
    EXPECT_EQ(await(withDeadline(never, milliseconds(1), -1)), -1);
}

} // namespace
} // namespace parvolan::test
