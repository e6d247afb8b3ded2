// The one line of owner questions: order, deadlines, the application's presence, failures and
// withdrawn questions, on a clock moved by hand.

#include "app/presentation/pairing/approval_queue.h"
#include "app/presentation/pairing/velk_approval_desk.h"
#include "tests/app/presentation/pairing/manual_approval_clock.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// A question the test answers by hand; it notes when it was asked.
struct Question {
    QString name;
    QStringList* asked = nullptr;
    // Completing it runs the waiting coroutine on before complete() returns, so the tests can
    // check results on the very next line without an event loop.
    toolkit::Completer<std::optional<QString>> answer{};

    // The returned function holds a bare pointer to this Question, which must therefore stay in
    // place for as long as the queue may still ask it.
    ApprovalQueue::Ask<QString> ask() {
        return [this]() -> Task<std::optional<QString>> { return run(this); };
    }
    static Task<std::optional<QString>> run(Question* self) {
        // Logged before the wait, so the list shows the order in which questions were put to the
        // owner, not the order of the answers.
        self->asked->append(self->name);
        const toolkit::Completer<std::optional<QString>> answer = self->answer;
        std::optional<QString> value = co_await answer;
        co_return value;
    }
};

// The caller's side of a question: its answer once it has one.
struct Outcome {
    // Set on success and on failure alike. Done with neither a value nor `failed` means the
    // question ended unanswered, by deadline, withdrawal or an empty answer.
    bool done = false;
    std::optional<QString> value;
    bool failed = false;
};

void follow(Task<std::optional<QString>> task, std::shared_ptr<Outcome> outcome) {
    // The lambda captures nothing and takes all it needs as parameters: the lambda object is gone
    // after this statement, while its coroutine may still be waiting on the task.
    startDetached(
        [](Task<std::optional<QString>> work, std::shared_ptr<Outcome> out) -> Task<void> {
            try {
                out->value = co_await std::move(work);
            } catch (...) {
                out->failed = true;
            }
            out->done = true;
        }(std::move(task), std::move(outcome)),
        QStringLiteral("test"));
}

class ApprovalQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>();
    AppPresence presence = AppPresence::front;
    int attention = 0;
    QStringList asked;
    // Declared last, so it is destroyed first, while the members its callbacks read through `this`
    // still exist. The callbacks look up `presence` on each call, so a test changes it by plain
    // assignment.
    ApprovalQueue queue{ApprovalQueue::Environment{clock, [this] { return presence; }, [this] { ++attention; }, {}}};

    // Deadlines are counted from where the manual clock stands now: in(60) after an advance of 20
    // seconds falls 80 seconds from the start.
    QDateTime in(int seconds) const { return clock->now().addSecs(seconds); }
    std::shared_ptr<Outcome> put(Question& question, QDateTime deadline,
                                 std::optional<toolkit::Completer<void>> giveUp = std::nullopt) {
        // Has to be set before queueing, since an empty line asks the question before queue()
        // returns.
        question.asked = &asked;
        auto outcome = std::make_shared<Outcome>();
        follow(queue.queue<QString>(deadline, question.ask(), giveUp), outcome);
        return outcome;
    }
};

TEST_F(ApprovalQueueTest, QuestionsAreAskedOneAtATimeInTheOrderTheyCame) {
    Question first{"first"}, second{"second"};
    const auto a = put(first, in(60));
    const auto b = put(second, in(60));
    EXPECT_EQ(asked, QStringList{"first"});

    first.answer.complete(QStringLiteral("yes"));
    EXPECT_TRUE(a->done);
    EXPECT_EQ(a->value, QStringLiteral("yes"));
    EXPECT_EQ(asked, (QStringList{"first", "second"}));
    EXPECT_FALSE(b->done);
    // An empty answer from the sheet itself still ends the question normally: done, without a
    // value.
    second.answer.complete(std::nullopt);
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(b->value.has_value());
}

TEST_F(ApprovalQueueTest, AQuestionWhoseDeadlinePassesInLineIsNeverAskedAndItsAskerHearsAtTheDeadline) {
    Question open{"open"}, late{"late"}, after{"after"};
    const auto a = put(open, in(100));
    const auto b = put(late, in(10));
    const auto c = put(after, in(100));

    // The clock moves in milliseconds: 9,999 is one short of the 10-second deadline, and the next
    // one reaches it exactly, which already counts as passed.
    clock->advance(9'999);
    EXPECT_FALSE(b->done);
    clock->advance(1);
    // The asker is told at its deadline, while the first sheet is still open.
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(b->value.has_value());
    EXPECT_FALSE(a->done);

    open.answer.complete(QStringLiteral("ok"));
    EXPECT_EQ(asked, (QStringList{"open", "after"}));
    EXPECT_FALSE(c->done);
}

TEST_F(ApprovalQueueTest, TheAskerHearsNothingAtTheDeadlineEvenWhileItsSheetIsStillOpen) {
    Question shown{"shown"}, next{"next"};
    const auto a = put(shown, in(30));
    put(next, in(300));
    // Exactly the first question's deadline; the second still has 270 seconds left, so only the
    // open sheet holds it back.
    clock->advance(30'000);
    EXPECT_TRUE(a->done);
    EXPECT_FALSE(a->value.has_value());
    // The line moves on only once that sheet has gone, whatever it answers late.
    EXPECT_EQ(asked, QStringList{"shown"});
    shown.answer.complete(QStringLiteral("too late"));
    EXPECT_FALSE(a->value.has_value());
    EXPECT_EQ(asked, (QStringList{"shown", "next"}));
}

TEST_F(ApprovalQueueTest, PutAwayTheLineWaitsForTheReturnOrTheDeadline) {
    presence = AppPresence::away;
    Question waits{"waits"}, expires{"expires"};
    const auto a = put(waits, in(60));
    put(expires, in(90));
    clock->advance(20'000);
    EXPECT_TRUE(asked.isEmpty());

    // The queue does not notice the new value by itself; presenceChanged() is what makes it look
    // again.
    presence = AppPresence::front;
    queue.presenceChanged();
    EXPECT_EQ(asked, QStringList{"waits"});
    EXPECT_EQ(attention, 0);

    // Set before the answer, so that finishing the first question does not bring up the second.
    presence = AppPresence::away;
    waits.answer.complete(QStringLiteral("fine"));
    EXPECT_EQ(a->value, QStringLiteral("fine"));
    // 20 + 80 seconds puts the clock at 100, ten past the deadline at 90.
    clock->advance(80'000); // past the second question's deadline, still away
    presence = AppPresence::front;
    queue.presenceChanged();
    EXPECT_EQ(asked, QStringList{"waits"});
}

TEST_F(ApprovalQueueTest, InTheBackgroundTheWindowAsksForAttentionAndTheQuestionShowsAtOnce) {
    presence = AppPresence::background;
    Question question{"q"};
    put(question, in(60));
    EXPECT_EQ(asked, QStringList{"q"});
    EXPECT_EQ(attention, 1);
    // canAsk() is more than a query: in the background it asks for attention itself, which takes
    // the count from 1 to 2.
    EXPECT_TRUE(queue.canAsk());
    EXPECT_EQ(attention, 2);
    presence = AppPresence::away;
    EXPECT_FALSE(queue.canAsk());
}

TEST_F(ApprovalQueueTest, AFailingQuestionFailsAloneAndTheNextOneRuns) {
    Question broken{"broken"}, next{"next"};
    const auto a = put(broken, in(60));
    const auto b = put(next, in(60));
    broken.answer.completeError(std::make_exception_ptr(std::runtime_error("sheet failed")));
    EXPECT_TRUE(a->failed);
    EXPECT_EQ(asked, (QStringList{"broken", "next"}));
    next.answer.complete(QStringLiteral("ok"));
    EXPECT_EQ(b->value, QStringLiteral("ok"));
}

TEST_F(ApprovalQueueTest, AQuestionWithdrawnBeforeItsTurnIsSkipped) {
    Question first{"first"}, withdrawn{"withdrawn"}, last{"last"};
    toolkit::Completer<void> giveUp;
    put(first, in(60));
    const auto b = put(withdrawn, in(60), giveUp);
    put(last, in(60));
    // Withdrawn while the first sheet is still open, so the question is in line and has not been
    // shown.
    giveUp.complete();
    first.answer.complete(QStringLiteral("ok"));
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(b->value.has_value());
    EXPECT_EQ(asked, (QStringList{"first", "last"}));
}

TEST_F(ApprovalQueueTest, OnceTheInterfaceIsGoneQuestionsInLineEndUnasked) {
    Question first{"first"}, second{"second"};
    put(first, in(60));
    const auto b = put(second, in(60));
    // The first question is already on show and is still answered by hand afterwards; the second
    // must end without being asked when its turn would have come.
    queue.dispose();
    first.answer.complete(QStringLiteral("ok"));
    EXPECT_TRUE(b->done);
    EXPECT_FALSE(b->value.has_value());
    EXPECT_EQ(asked, QStringList{"first"});
}

TEST(ApprovalDeskQueue, WithoutAMountedDeskAQuestionIsAskedAtOnce) {
    ASSERT_EQ(VelkApprovalDesk::current(), nullptr);
    QStringList asked;
    // The log is passed in here because put(), which normally sets it, belongs to the fixture.
    Question question{"direct", &asked};
    auto outcome = std::make_shared<Outcome>();
    follow(VelkApprovalDesk::queue<QString>(QDateTime::currentDateTime().addSecs(60), question.ask()), outcome);
    EXPECT_EQ(asked, QStringList{"direct"});
    question.answer.complete(QStringLiteral("yes"));
    EXPECT_EQ(outcome->value, QStringLiteral("yes"));
}

} // namespace
