/*
 * Checks how PeerRelayGate decides on browsers that reach this device through another one. check()
 * returns nothing when the browser may pass, and otherwise the word "waiting" or "denied". A
 * question goes from the gate through the OwnerQuestions desk to Owner::show(), which parks it on
 * a completer until the test calls answer(). Gates made by one test share the desk and, unless
 * told otherwise, the settings store, but each has its own memory, so a second gate stands for a
 * new run. The desk takes its time from the fixture's `now`, which moves only when a test moves
 * it.
 */
#include "app/core/store/settings_store.h"
#include "app/services/peer/server/peer_relay_gate.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// An owner who answers each question when the test says so, on a desk with the test's clock.
struct Owner {
    QList<PeerRelayAsk> asked;
    // Questions not yet answered, oldest first; `asked` keeps growing and serves as the count of
    // questions ever put.
    QList<toolkit::Completer<PeerRelayAnswer>> open;
    std::shared_ptr<OwnerQuestions> desk;

    explicit Owner(std::function<QDateTime()> now)
        : desk(std::make_shared<OwnerQuestions>(std::move(now))) {
        // Registers `this` with the desk, both as the key and inside the callback, so an Owner
        // must stay at one address while it is present.
        setPresent(true);
    }
    // A static coroutine that takes its owner as a parameter: parameters are copied into the
    // coroutine's frame, while a lambda's captures would stay behind in the closure.
    static Task<std::optional<QVariant>> show(Owner* owner, OwnerQuestion question) {
        owner->asked.append(relayAskOf(question));
        toolkit::Completer<PeerRelayAnswer> answer;
        // The list holds a copy that shares its state with the local completer, so completing the
        // copy resumes the wait below.
        owner->open.append(answer);
        const PeerRelayAnswer given = co_await answer;
        co_return relayAnswerWord(given);
    }
    void setPresent(bool present) {
        if (!present)
            return desk->stopAnswering(this);
        desk->answerWith(this, OwnerQuestion::kRelay, [this](OwnerQuestion question) { return show(this, std::move(question)); });
    }
    // Answers the oldest open question, so one must be open: takeFirst() needs a non-empty list.
    // The gate has the result by the time this returns, as the tests check it without turning the
    // event loop.
    void answer(PeerRelayAnswer given) { open.takeFirst().complete(given); }
};

PeerRelayAsk askOf(const QString& device, const QString& relayId) {
    return {device, QStringLiteral("Laptop"), PeerRelay{relayId, QStringLiteral("Firefox")}};
}

class PeerRelayGateTest : public ::testing::Test {
protected:
    std::unique_ptr<PeerRelayGate> makeGate() {
        return std::make_unique<PeerRelayGate>(settings, owner.desk);
    }

    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(10, 0));
    // Declared last because its clock reads `now` through the fixture; it is also destroyed first.
    Owner owner{[this] { return now; }};
};

TEST_F(PeerRelayGateTest, ManyRequestsWhileTheOwnerDecidesAskOnceAndWait) {
    const auto gate = makeGate();
    const PeerRelayAsk ask = askOf(QStringLiteral("dev-1"), QStringLiteral("b1"));
    // The first check puts the question and the second finds it pending, so the owner sees one
    // question for two requests.
    EXPECT_EQ(gate->check(ask), QStringLiteral("waiting"));
    EXPECT_EQ(gate->check(ask), QStringLiteral("waiting"));
    EXPECT_TRUE(gate->isPending(QStringLiteral("dev-1"), QStringLiteral("b1")));
    ASSERT_EQ(owner.asked.size(), 1);
    EXPECT_EQ(owner.asked[0].relay.name, QStringLiteral("Firefox"));

    owner.answer(PeerRelayAnswer::once);
    EXPECT_FALSE(gate->isPending(QStringLiteral("dev-1"), QStringLiteral("b1")));
    EXPECT_EQ(gate->check(ask), std::nullopt);
    // Allowed for this run only: nothing is stored, and a new run asks again.
    EXPECT_FALSE(settings.contains(PeerRelayGate::kAlwaysKey));
    const auto nextRun = makeGate();
    EXPECT_EQ(nextRun->check(ask), QStringLiteral("waiting"));
    EXPECT_EQ(owner.asked.size(), 2);
}

TEST_F(PeerRelayGateTest, ANoRefusesForFiveMinutesThenTheOwnerIsAskedAgain) {
    const auto gate = makeGate();
    const PeerRelayAsk ask = askOf(QStringLiteral("dev-1"), QStringLiteral("b1"));
    gate->check(ask);
    owner.answer(PeerRelayAnswer::no);
    // A refusal holds for 300 seconds: at 299 the browser is still denied without a new question,
    // and one second later it is asked about again.
    now = now.addSecs(299);
    EXPECT_EQ(gate->check(ask), QStringLiteral("denied"));
    EXPECT_EQ(owner.asked.size(), 1);
    now = now.addSecs(1);
    EXPECT_EQ(gate->check(ask), QStringLiteral("waiting"));
    EXPECT_EQ(owner.asked.size(), 2);
}

TEST_F(PeerRelayGateTest, AlwaysIsRememberedAcrossRunsInTheSettings) {
    {
        // This gate ends with the block, so the later one can know of the choice only through the
        // settings file.
        const auto gate = makeGate();
        gate->check(askOf(QStringLiteral("dev-1"), QStringLiteral("b1")));
        owner.answer(PeerRelayAnswer::always);
        EXPECT_EQ(gate->check(askOf(QStringLiteral("dev-1"), QStringLiteral("b1"))), std::nullopt);
    }
    // The next run reads the choice from the file.
    ASSERT_TRUE(test::await(settings.flush()));
    SettingsStore reread(settings.filePath());
    // An entry is the device id and the browser id joined by a bar, so permission belongs to the
    // pair.
    EXPECT_EQ(reread.getStringList(PeerRelayGate::kAlwaysKey), QStringList{QStringLiteral("dev-1|b1")});
    const auto nextRun = std::make_unique<PeerRelayGate>(reread, owner.desk);
    EXPECT_EQ(nextRun->check(askOf(QStringLiteral("dev-1"), QStringLiteral("b1"))), std::nullopt);
    // The same browser through another device is another question.
    EXPECT_EQ(nextRun->check(askOf(QStringLiteral("dev-2"), QStringLiteral("b1"))), QStringLiteral("waiting"));
    // One question for dev-1 in the first run and one for dev-2 now; the remembered pair asked
    // nothing.
    EXPECT_EQ(owner.asked.size(), 2);
}

// Forgetting a device drops what its browsers were allowed, for this run and in the settings;
// the answers given through devices still known stay.
TEST_F(PeerRelayGateTest, ADeviceNoLongerKnownTakesItsBrowsersAnswersAlong) {
    const auto gate = makeGate();
    const struct {
        QString device;
        PeerRelayAnswer answer;
    } given[] = {{QStringLiteral("dev-1"), PeerRelayAnswer::always},
                 {QStringLiteral("dev-2"), PeerRelayAnswer::always},
                 {QStringLiteral("dev-3"), PeerRelayAnswer::once},
                 {QStringLiteral("name:Laptop"), PeerRelayAnswer::once}};
    for (const auto& one : given) {
        // Each question is answered before the next is put, so answer() hits the device just
        // checked.
        gate->check(askOf(one.device, QStringLiteral("b1")));
        owner.answer(one.answer);
    }
    // Only dev-2 is listed. dev-1 loses its stored permission and dev-3 its permission for this
    // run, while the "name:" entry stays although it is not in the list.
    gate->keepOnlyDevices({QStringLiteral("dev-2")});
    EXPECT_EQ(gate->check(askOf(QStringLiteral("dev-1"), QStringLiteral("b1"))), QStringLiteral("waiting"));
    EXPECT_EQ(gate->check(askOf(QStringLiteral("dev-3"), QStringLiteral("b1"))), QStringLiteral("waiting"));
    EXPECT_EQ(gate->check(askOf(QStringLiteral("dev-2"), QStringLiteral("b1"))), std::nullopt);
    EXPECT_EQ(gate->check(askOf(QStringLiteral("name:Laptop"), QStringLiteral("b1"))), std::nullopt);
    ASSERT_TRUE(test::await(settings.flush()));
    SettingsStore reread(settings.filePath());
    EXPECT_EQ(reread.getStringList(PeerRelayGate::kAlwaysKey), QStringList{QStringLiteral("dev-2|b1")});
}

TEST_F(PeerRelayGateTest, ADeviceKnownOnlyByItsNameIsNeverAllowedForGood) {
    const auto gate = makeGate();
    const PeerRelayAsk ask = askOf(QStringLiteral("name:Laptop"), QStringLiteral("b1"));
    gate->check(ask);
    // For a "name:" device, "always" counts as permission for this run: the browser passes, but no
    // entry is written to the settings.
    owner.answer(PeerRelayAnswer::always);
    EXPECT_EQ(gate->check(ask), std::nullopt);
    EXPECT_FALSE(settings.contains(PeerRelayGate::kAlwaysKey));
}

TEST_F(PeerRelayGateTest, APairedDeviceIsNamedAsThisDeviceKnowsIt) {
    // The lookup overrides the name sent with the request. Without a result, as for dev-2, the
    // sent name "Laptop" is shown.
    const auto gate = std::make_unique<PeerRelayGate>(settings, owner.desk, [](const QString& device) {
        return device == QLatin1String("dev-1") ? std::optional<QString>(QStringLiteral("Work laptop")) : std::nullopt;
    });
    gate->check(askOf(QStringLiteral("dev-1"), QStringLiteral("b1")));
    gate->check(askOf(QStringLiteral("dev-2"), QStringLiteral("b1")));
    ASSERT_EQ(owner.asked.size(), 2);
    EXPECT_EQ(owner.asked[0].deviceName, QStringLiteral("Work laptop"));
    EXPECT_EQ(owner.asked[1].deviceName, QStringLiteral("Laptop"));
}

TEST_F(PeerRelayGateTest, WithNobodyToAskOrAFailedQuestionTheBrowserIsNotLetThrough) {
    owner.setPresent(false);
    const auto gate = makeGate();
    const PeerRelayAsk ask = askOf(QStringLiteral("dev-1"), QStringLiteral("b1"));
    // With nobody present the answer is an immediate refusal that is not remembered: the same
    // request waits further down, though the clock has not moved.
    EXPECT_EQ(gate->check(ask), QStringLiteral("denied"));
    EXPECT_TRUE(owner.asked.isEmpty());

    owner.setPresent(true);
    EXPECT_EQ(gate->check(ask), QStringLiteral("waiting"));
    // The error is thrown out of the co_await in show(), so the desk gets a failed task in place
    // of an answer word.
    owner.open.takeFirst().completeError(std::make_exception_ptr(std::runtime_error("gone")));
    // A failed question is forgotten: the next request asks again.
    EXPECT_FALSE(gate->isPending(QStringLiteral("dev-1"), QStringLiteral("b1")));
    EXPECT_EQ(gate->check(ask), QStringLiteral("waiting"));
    EXPECT_EQ(owner.asked.size(), 2);
}

} // namespace
} // namespace parvolan
