/*
 * Checks how a question put to a device's owner is settled: an answer given in time is returned,
 * and a late, empty, failed or missing one gives the question's own default. The tests register
 * shower callbacks through answerWith, under an owner pointer and a kind, then await ask. The
 * coroutines at the top play an owner who answers, dawdles, closes the question or cannot be shown
 * it. The desk's clock stands still while real timers run the sleeps.
 */
#include "app/services/peer/common/owner_desk.h"

#include "tests/support/test_env.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Both tests hold the desk's clock at this moment, so a deadline is an exact distance from it
// whatever the system date is.
const QDateTime kDeskStart = QDateTime::fromSecsSinceEpoch(1'800'000'000);

OwnerQuestion deskQuestion(const QDateTime& deadline) {
    OwnerQuestion asked;
    asked.kind = OwnerQuestion::kFiles;
    asked.device = QStringLiteral("Pixel");
    asked.deadline = deadline;
    asked.defaultAnswer = QStringLiteral("default");
    return asked;
}

// The sleep puts the answer on a later turn of the event loop, so ask really has to wait for it.
Task<std::optional<QVariant>> deskAnswerSoon(QVariant answer) {
    co_await QCoro::sleepFor(10ms);
    co_return answer;
}

// Five seconds outlasts both the 60 ms deadline it is paired with and the 3 s bound on the whole
// call, so waiting for this answer would fail the test twice.
Task<std::optional<QVariant>> deskAnswerLate() {
    co_await QCoro::sleepFor(5s);
    co_return QVariant(QStringLiteral("too late"));
}

Task<std::optional<QVariant>> deskClosesUnanswered() {
    co_return std::nullopt;
}

// Throws after a pause, so the failure arrives while the desk is already waiting for an answer.
Task<std::optional<QVariant>> deskFailsToShow() {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("no screen");
}

TEST(OwnerQuestions, TheOwnersAnswerInTimeWinsAndEverythingElseGivesTheDefault) {
    struct Case {
        const char* what;
        std::optional<OwnerQuestions::Shower> shower; // none: nobody shows the kind
        qint64 deadlineMs;                            // from the desk's now
        QVariant expected;
        bool shown;
    };
    const QList<Case> cases = {
        {"answered before the deadline", [](OwnerQuestion) { return deskAnswerSoon(QStringLiteral("accept")); }, 2'000,
         QStringLiteral("accept"), true},
        {"the deadline comes first", [](OwnerQuestion) { return deskAnswerLate(); }, 60, QStringLiteral("default"), true},
        {"closed unanswered", [](OwnerQuestion) { return deskClosesUnanswered(); }, 2'000, QStringLiteral("default"), true},
        {"showing failed", [](OwnerQuestion) { return deskFailsToShow(); }, 2'000, QStringLiteral("default"), true},
        {"a kind nobody shows", std::nullopt, 2'000, QStringLiteral("default"), false},
        {"already past its deadline", [](OwnerQuestion) { return deskAnswerSoon(QStringLiteral("accept")); }, 0,
         QStringLiteral("default"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The deadline is read on the desk's clock, which is the features' clock, not the system's.
        OwnerQuestions desk([] { return kDeskStart; });
        int shown = 0;
        if (c.shower) {
            const OwnerQuestions::Shower shower = *c.shower;
            // The wrapper counts calls, which tells a default given after showing the question
            // from one given without showing it.
            desk.answerWith(&desk, OwnerQuestion::kFiles, [&shown, shower](OwnerQuestion asked) {
                ++shown;
                return shower(std::move(asked));
            });
        }
        QElapsedTimer took;
        took.start();
        // An offset of 0 makes the deadline equal to the desk's now, which already counts as past:
        // the shower is not called, though it would have answered within 10 ms.
        const QVariant answer = await(desk.ask(deskQuestion(kDeskStart.addMSecs(c.deadlineMs))));
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(shown > 0, c.shown);
        // Nobody waits for the late answer.
        EXPECT_LT(took.elapsed(), 3'000);
    }
}

TEST(OwnerQuestions, AShowerIsTakenBackOnlyByItsOwnerAndOtherKindsStayWithTheirs) {
    OwnerQuestions desk([] { return kDeskStart; });
    int window = 0;
    int castScreen = 0;
    // Just the addresses of these matter. All three hold 0, so owners can be told apart by pointer
    // but not by value.
    const int windowOwner = 0;
    const int castOwner = 0;
    const int testOwner = 0;
    desk.answerWith(&windowOwner, OwnerQuestion::kFiles, [&window](OwnerQuestion) {
        ++window;
        return deskAnswerSoon(QStringLiteral("window"));
    });
    desk.answerWith(&castOwner, OwnerQuestion::kCast, [&castScreen](OwnerQuestion) {
        ++castScreen;
        return deskAnswerSoon(true);
    });
    EXPECT_TRUE(desk.shows(OwnerQuestion::kFiles));
    EXPECT_FALSE(desk.shows(OwnerQuestion::kRelay));

    OwnerQuestion cast = deskQuestion(kDeskStart.addSecs(2));
    cast.kind = OwnerQuestion::kCast;
    // With false as the default, the true expected below can come only from the cast shower.
    cast.defaultAnswer = false;
    EXPECT_EQ(await(desk.ask(cast)), QVariant(true));
    EXPECT_EQ(castScreen, 1);
    EXPECT_EQ(window, 0);

    // A newer shower of the same kind replaces the window's; the window's leaving then takes
    // nothing of it back.
    desk.answerWith(&testOwner, OwnerQuestion::kFiles, [](OwnerQuestion) { return deskAnswerSoon(QStringLiteral("test")); });
    desk.stopAnswering(&windowOwner);
    EXPECT_EQ(await(desk.ask(deskQuestion(kDeskStart.addSecs(2)))), QVariant(QStringLiteral("test")));
    // The window's shower was replaced, not stacked, so it does not return when the newer one
    // leaves. The cast shower, under another owner, stays.
    desk.stopAnswering(&testOwner);
    EXPECT_FALSE(desk.shows(OwnerQuestion::kFiles));
    EXPECT_TRUE(desk.shows(OwnerQuestion::kCast));
    EXPECT_EQ(window, 0);
}

} // namespace
