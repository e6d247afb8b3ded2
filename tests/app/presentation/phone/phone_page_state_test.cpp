/*
 * Checks how a phone page decides whether it is blocked, and when it reads the phone's state
 * again. Tests set the state answer, start a page, let settle run the pending events, then read
 * the block texts and signals. Messages from the hub go through a restartable wait, so those tests
 * advance the manual timers first, while readPhone asks without that wait.
 */
#include "app/presentation/phone/phone_page_state.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/phone_link/notice_hub.h"

#include "tests/app/presentation/phone/phone_page_fakes.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

class PhonePageStateTest : public ::testing::Test {
protected:
    // The page of `need` for the phone "Pixel" linked as "dev-1".
    std::unique_ptr<PhonePageState> page(const QString& need, const QString& label) {
        // The page is returned unstarted, so a test can look at it before its first read.
        auto state = std::make_unique<PhonePageState>(phone.remote(), &hub,
                                                      PhonePageState::Options{.timers = timers.timers()});
        state->setDeviceId(QStringLiteral("dev-1"));
        state->setDeviceName(QStringLiteral("Pixel"));
        state->setNeed(need);
        state->setNeedLabel(label);
        return state;
    }
    void settle() { QCoreApplication::processEvents(); }
    void answerState(const QJsonObject& state) { phone.m_book->answers.insert(QStringLiteral("state"), state); }
    // A phone message as the hub hands it on.
    void tell(const QString& link, const QJsonObject& message) { emit hub.phoneTold(link, message); }

    test::ScriptedPhone phone;
    test::ManualTimers timers;
    NoticeHub hub{nullptr, nullptr};
};

// Two pages read the same state but each checks its own feature, so one can be open while the
// other is blocked.
TEST_F(PhonePageStateTest, EachPageIsBlockedByWhatItsOwnFeatureLacks) {
    struct Case {
        QJsonObject state;
        QString texts;
        QString calls;
    };
    // The main switch comes before permissions: when it is off, both pages ask for it even though
    // texts and calls are allowed. Only a JSON true counts as on, so the string "true" is off. A
    // missing call field counts as not allowed.
    const QList<Case> cases{
        {{{"enabled", true}, {"texts", false}, {"call", true}}, "Allow SMS on Pixel", ""},
        {{{"enabled", false}, {"texts", true}, {"call", true}}, "Turn on Messages and calls", "Turn on Messages and calls"},
        {{{"enabled", "true"}, {"texts", true}, {"call", true}}, "Turn on Messages and calls", "Turn on Messages and calls"},
        {{{"enabled", true}, {"texts", true}}, "", "Allow phone calls on Pixel"},
    };
    for (const Case& c : cases) {
        answerState(c.state);
        const auto texts = page(QStringLiteral("texts"), QStringLiteral("SMS"));
        const auto calls = page(QStringLiteral("call"), QStringLiteral("phone calls"));
        // Until the first answer arrives the page is blocked as loading, not shown as open.
        EXPECT_EQ(texts->blocked(), QStringLiteral("loading"));
        texts->start();
        calls->start();
        settle();
        EXPECT_EQ(texts->blockTitle(), c.texts);
        EXPECT_EQ(calls->blockTitle(), c.calls);
    }
    // The help text depends on the cause: a switched-off feature explains where to turn it on, a
    // missing permission says when the phone will ask for it.
    const auto texts = page(QStringLiteral("texts"), QStringLiteral("SMS"));
    answerState({{"enabled", false}});
    texts->start();
    settle();
    EXPECT_EQ(texts->blockText(), QStringLiteral("On Pixel: open Parvolan, Settings, Connection, and turn on "
                                                 "\"Messages and calls\". This page fills in at once."));
    EXPECT_EQ(texts->blockButton(), QStringLiteral("Check again"));
    // The switch is on now but the texts field is absent, so the block changes to the missing
    // permission.
    answerState({{"enabled", true}});
    texts->readPhone();
    settle();
    EXPECT_EQ(texts->blockText(),
              QStringLiteral("Parvolan on Pixel asks for it when you open \"Messages and calls\" there."));
}

// A failed read blocks the page but does not erase what the last good read brought, and the next
// good read lifts the block.
TEST_F(PhonePageStateTest, AFailedReadShowsUntilAReadSucceedsAndKeepsTheLastGoodState) {
    answerState(test::TestPhoneState());
    const auto texts = page(QStringLiteral("texts"), QStringLiteral("SMS"));
    int reads = 0;
    QObject::connect(texts.get(), &PhonePageState::phoneRead, [&reads] { ++reads; });
    texts->start();
    settle();
    EXPECT_EQ(texts->blocked(), QString());
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(texts->sims().size(), 2);

    phone.m_book->failing.insert(QStringLiteral("state"), QStringLiteral("socket closed"));
    texts->readPhone();
    settle();
    EXPECT_EQ(texts->blockTitle(), QStringLiteral("Can't reach Pixel"));
    EXPECT_EQ(texts->blockText(), QStringLiteral("Could not reach Pixel")) << "a failure without a sentence of its own";
    EXPECT_EQ(texts->blockButton(), QStringLiteral("Try again"));
    EXPECT_EQ(texts->sims().size(), 2) << "the last good state stays";
    // phoneRead is emitted for successful reads only, so the failure leaves the count at 1.
    EXPECT_EQ(reads, 1);

    phone.m_book->failing.remove(QStringLiteral("state"));
    texts->readPhone();
    settle();
    EXPECT_EQ(texts->blocked(), QString());
    EXPECT_EQ(reads, 2);
}

// An error that carries the phone's own sentence is shown as it is, unlike the general text used
// for other failures.
TEST_F(PhonePageStateTest, APhonesRefusalShowsItsOwnSentence) {
    const auto texts = page(QStringLiteral("texts"), QStringLiteral("SMS"));
    auto remote = PhoneRemote([](QString, std::optional<QJsonObject>, QUrlQuery) -> Task<QJsonValue> {
        throw PeerRequestException(404, QStringLiteral("Messages and calls are off"));
        // Never reached, but a co_return makes this lambda a coroutine, so the exception travels
        // through the task instead of leaving the call itself.
        co_return QJsonValue();
    });
    PhonePageState refused(remote, &hub, {.timers = timers.timers()});
    refused.setDeviceName(QStringLiteral("Pixel"));
    refused.start();
    settle();
    EXPECT_EQ(refused.blockText(), QStringLiteral("Messages and calls are off"));
}

// Every message for the linked phone restarts a 300 ms wait, and one read follows when it runs
// out.
TEST_F(PhonePageStateTest, ABurstOfChangesGivesOneReadAndOtherPhonesAreIgnored) {
    answerState(test::TestPhoneState());
    const auto calls = page(QStringLiteral("call"), QStringLiteral("phone calls"));
    QList<QVariantMap> heard;
    QObject::connect(calls.get(), &PhonePageState::phoneTold, [&heard](const QVariantMap& m) { heard.append(m); });
    calls->start();
    settle();
    ASSERT_EQ(phone.count(QStringLiteral("state")), 1);

    tell(QStringLiteral("dev-1"), {{"t", "phone"}, {"event", "call"}, {"state", "ringing"}});
    timers.advance(200ms);
    // A message without an event counts as a change as well and is passed on like the others.
    tell(QStringLiteral("dev-1"), {{"t", "phone"}, {"enabled", false}});
    tell(QStringLiteral("dev-2"), {{"t", "phone"}, {"event", "call"}});
    tell(QStringLiteral("dev-1"), {{"t", "phone"}, {"event", "sms"}});
    // The last message came at 200 ms, so the read is due at 500 ms. This step stops at 499 ms,
    // and the next millisecond brings it.
    timers.advance(299ms);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("state")), 1) << "each change restarts the wait";
    timers.advance(1ms);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("state")), 2);
    EXPECT_EQ(heard.size(), 3) << "every message of its own phone, and none of another";

    // After stop the page neither passes messages on nor reads again, even with a full second for
    // the wait to end.
    calls->stop();
    tell(QStringLiteral("dev-1"), {{"t", "phone"}, {"event", "call"}});
    timers.advance(1s);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("state")), 2);
    EXPECT_EQ(heard.size(), 3);
}

// The page is destroyed while its read is still waiting for the phone, and the answer comes
// afterwards.
TEST_F(PhonePageStateTest, AnAnswerAfterThePageWentChangesNothing) {
    // The remote's lambda holds a copy, and copies share one result, so completing this one
    // resumes the waiting read.
    toolkit::Completer<QJsonValue> held;
    PhoneRemote slow([held](QString, std::optional<QJsonObject>, QUrlQuery) -> Task<QJsonValue> {
        QJsonValue answer = co_await held;
        co_return answer;
    });
    auto texts = std::make_unique<PhonePageState>(slow, &hub, PhonePageState::Options{.timers = timers.timers()});
    texts->start();
    texts.reset();
    // Resumes the read with no page left; it has to notice that before it stores the state or
    // emits a signal.
    held.complete(QJsonValue(test::TestPhoneState()));
    settle();
    SUCCEED() << "the late answer found no page and did not touch it";
}

} // namespace
} // namespace parvolan
