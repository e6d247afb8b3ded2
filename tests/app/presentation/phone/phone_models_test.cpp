/*
 * Checks the phone labels and the conversation, messages and calls models against a scripted
 * phone. A model test sets the answers by operation name, calls the model, lets settle run the
 * pending events, then reads rows and recorded requests. Reloads caused by phone messages and
 * contact searches wait on a timer first, so those tests advance the manual timers before they
 * settle.
 */
#include "app/presentation/phone/calls_page_model.h"
#include "app/presentation/phone/conversation_model.h"
#include "app/presentation/phone/messages_page_model.h"
#include "app/presentation/phone/phone_labels.h"
#include "app/services/phone_link/notice_hub.h"

#include "tests/app/presentation/phone/phone_page_fakes.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

// Builds a local time, since the labels are decided by local calendar days.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Covers the edges where a label changes form: minute, hour, midnight, and the week after which a
// date replaces the weekday.
TEST(PhoneLabelsTest, TimeLabelsFollowTheLocalCalendar) {
    const QDateTime now = at(2024, 7, 10, 0, 1);  // a Wednesday, a minute after midnight
    struct Case {
        QDateTime t;
        QString ago;
    };
    // Counting back from 00:01, 59 seconds is still now and 60 seconds is 1m at exactly midnight.
    // Six days and 23 hours back is 3 July 01:01, less than seven full days, so it keeps its
    // weekday although today is a Wednesday too. Exactly seven days back becomes day/month/year.
    const QList<Case> cases{
        {now.addSecs(-59), "now"},
        {now.addSecs(-60), "1m"},
        {now.addSecs(-(6 * 86400 + 23 * 3600)), "Wed"},
        {now.addDays(-7), "3/7/24"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhoneLabels::ago(c.t, now), c.ago) << c.ago.toStdString();
    // Three and a half hours are rounded down to 3h.
    EXPECT_EQ(PhoneLabels::ago(at(2024, 7, 10, 20, 0), at(2024, 7, 10, 23, 30)), QStringLiteral("3h"));
    // Only 91 minutes apart, but midnight lies between, so the calendar day wins over the hour
    // count.
    EXPECT_EQ(PhoneLabels::ago(at(2024, 7, 9, 23, 59), at(2024, 7, 10, 1, 30)), QStringLiteral("Yesterday"));
    // On the 12-hour clock both hour 0 and hour 12 read 12. Minutes are padded to two digits,
    // hours are not.
    EXPECT_EQ(PhoneLabels::clock(at(2024, 7, 10, 0, 7)), QStringLiteral("12:07 AM"));
    EXPECT_EQ(PhoneLabels::clock(at(2024, 7, 10, 12, 0)), QStringLiteral("12:00 PM"));
    EXPECT_EQ(PhoneLabels::clock(at(2024, 7, 10, 9, 5)), QStringLiteral("9:05 AM"));
    // Day headings compare dates, not elapsed time: 23:00 is later than now and still Today. 3
    // July is seven dates back and gets a full date, whereas ago still says Wed for nearly the
    // same moment.
    EXPECT_EQ(PhoneLabels::day(at(2024, 7, 10, 23, 0), now), QStringLiteral("Today"));
    EXPECT_EQ(PhoneLabels::day(at(2024, 7, 9, 1, 0), now), QStringLiteral("Yesterday"));
    EXPECT_EQ(PhoneLabels::day(at(2024, 7, 5, 1, 0), now), QStringLiteral("Friday"));
    EXPECT_EQ(PhoneLabels::day(at(2024, 7, 3, 1, 0), now), QStringLiteral("3/7/2024"));
}

TEST(PhoneLabelsTest, LettersKindsLengthsAndNumbers) {
    // The name is trimmed before its first character is taken and put in upper case.
    EXPECT_EQ(PhoneLabels::letter(QStringLiteral("  anna ")), QStringLiteral("A"));
    // A number or an empty name has no letter to file under, so both share the # group.
    EXPECT_EQ(PhoneLabels::letter(QStringLiteral("+49 151")), QStringLiteral("#"));
    EXPECT_EQ(PhoneLabels::letter(QStringLiteral("")), QStringLiteral("#"));
    // This emoji takes two UTF-16 units in a QString; taking only the first unit would leave half
    // a character.
    EXPECT_EQ(PhoneLabels::letter(QStringLiteral("\U0001F600 Ok")), QStringLiteral("\U0001F600"));
    EXPECT_EQ(PhoneLabels::kindLabel(QStringLiteral("rejected")), QStringLiteral("Declined"));
    // A kind without a label of its own falls back to the neutral Call.
    EXPECT_EQ(PhoneLabels::kindLabel(QStringLiteral("voicemail")), QStringLiteral("Call"));
    EXPECT_EQ(PhoneLabels::duration(59), QStringLiteral("59s"));
    // From a minute on the seconds are always written, even when they are 0; 125 is 2 times 60
    // plus 5.
    EXPECT_EQ(PhoneLabels::duration(60), QStringLiteral("1m 0s"));
    EXPECT_EQ(PhoneLabels::duration(125), QStringLiteral("2m 5s"));
    // No length gives an empty text, which lets a row leave that part out.
    EXPECT_EQ(PhoneLabels::duration(0), QString());
    // After +49 on one side and the leading 0 on the other, both read 15123456789, so they match.
    // The next pair differs in its last digit and must not.
    EXPECT_TRUE(PhoneLabels::sameNumber(QStringLiteral("+49 (151) 234-56789"), QStringLiteral("015123456789")));
    EXPECT_FALSE(PhoneLabels::sameNumber(QStringLiteral("+49 151 23456788"), QStringLiteral("015123456789")));
    // Sender names have no digits to compare, so they must be equal, letter case included.
    EXPECT_TRUE(PhoneLabels::sameNumber(QStringLiteral("Bank"), QStringLiteral("Bank")));
    EXPECT_FALSE(PhoneLabels::sameNumber(QStringLiteral("Bank"), QStringLiteral("BANK")));
    EXPECT_TRUE(PhoneLabels::looksLikeNumber(QStringLiteral(" +49 (151) 2-3 ")));
    EXPECT_FALSE(PhoneLabels::looksLikeNumber(QStringLiteral("12")));
    // The expected text drops its space at run time and becomes +4915123: the plus and the digits
    // stay, brackets, dash and spaces go.
    EXPECT_EQ(PhoneLabels::bareNumber(QStringLiteral(" +49 (151) 2-3 ")), QStringLiteral("+491512 3").remove(' '));
}

// Builds a page with the newest text first: ids rise from firstId while dates fall by one minute
// each. The last and oldest text is dated newestMs minus (count - 1) minutes.
QJsonArray page(int count, qint64 firstId, qint64 newestMs) {
    QJsonArray messages;
    for (int i = 0; i < count; ++i)
        messages.append(QJsonObject{{"id", double(firstId + i)}, {"text", QString::number(firstId + i)},
                                    {"date", double(newestMs - i * 60'000)}});
    return messages;
}

// Each test gets its own phone, timers and hub. The hub is never fed by a real phone; tests emit
// its signal themselves.
class PhoneModelsTest : public ::testing::Test {
protected:
    void settle() { QCoreApplication::processEvents(); }
    // A later answer for the same operation replaces the earlier one, so it has to be set before
    // the call that should read it.
    void answer(const QString& op, const QJsonValue& data) { phone.m_book->answers.insert(op, data); }

    test::ScriptedPhone phone;
    test::ManualTimers timers;
    NoticeHub hub{nullptr, nullptr};
};

// A page of 80 texts means there may be more, and a shorter one ends the paging. The next page is
// asked for only when the view is near the oldest text.
TEST_F(PhoneModelsTest, AConversationPagesIntoOlderTextsWhileFullPagesCome) {
    const double newest = 1'720'000'000'000.0;
    answer(QStringLiteral("thread"), page(80, 1, newest));
    ConversationModel conversation({.remote = phone.remote(), .threadId = 4, .address = "+4912", .deviceName = "Pixel"});
    conversation.reload();
    settle();
    ASSERT_EQ(conversation.messages().size(), 80);
    EXPECT_TRUE(conversation.hasMore());
    conversation.maybeOlder(500);
    EXPECT_EQ(phone.count(QStringLiteral("thread")), 1) << "far from the oldest text, nothing more is asked";

    // The first page ends at newest minus 79 minutes, so this one starts at minus 80. Nothing
    // overlaps, and the total is 80 plus 79, 159.
    answer(QStringLiteral("thread"), page(79, 81, newest - 80 * 60'000));
    conversation.maybeOlder(120);
    settle();
    // The request names the date of the oldest text already held, so the phone continues from
    // there.
    EXPECT_EQ(phone.m_book->asked.back().second.queryItemValue("before"),
              QString::number(qint64(newest) - 79 * 60'000));
    EXPECT_EQ(conversation.messages().size(), 159);
    EXPECT_FALSE(conversation.hasMore()) << "79 texts end the paging";
    // Even at distance 0 nothing is asked once the end is known, so the count stays at 2.
    conversation.maybeOlder(0);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("thread")), 2);
}

// A failed send leaves its text visible as not sent and is never repeated by the model, while a
// later good send works beside it.
TEST_F(PhoneModelsTest, ARefusedTextStaysMarkedNotSentAndIsNotSentAgain) {
    answer(QStringLiteral("thread"), QJsonArray{});
    phone.m_book->failing.insert(QStringLiteral("send"), QStringLiteral("no signal"));
    QStringList toasts;
    ConversationModel conversation(
        {.remote = phone.remote(), .threadId = 4, .address = "+4912", .deviceName = "Pixel", .sim = [] { return 8; }});
    QObject::connect(&conversation, &ConversationModel::failed, [&toasts](const QString& why) { toasts.append(why); });
    conversation.reload();
    settle();
    // A blank text and a call with false as its second argument are both turned down before they
    // reach the phone; the send count of 1 below shows it.
    EXPECT_FALSE(conversation.send(QStringLiteral("   "), true));
    EXPECT_FALSE(conversation.send(QStringLiteral("hi"), false));
    EXPECT_TRUE(conversation.send(QStringLiteral(" hi "), true));
    settle();
    ASSERT_EQ(conversation.pending().size(), 1);
    EXPECT_EQ(conversation.pending()[0].state, QStringLiteral("failed"));
    EXPECT_EQ(conversation.items()[0].toMap().value("meta"), QStringLiteral("Not sent"));
    // The raw error no signal is not shown; the toast uses a general sentence with the device
    // name.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Could not reach Pixel")});
    // The text goes out trimmed, with the SIM the callback gives. That this is the last body also
    // shows that no thread reload followed the failure.
    EXPECT_EQ(phone.m_book->bodies.back(), (QJsonObject{{"to", "+4912"}, {"text", "hi"}, {"sim", 8}}));
    EXPECT_FALSE(conversation.sending());
    EXPECT_EQ(phone.count(QStringLiteral("send")), 1);

    // A text the phone lists as sent leaves the pending ones.
    phone.m_book->failing.remove(QStringLiteral("send"));
    // Set before sending, because the model reads the thread again after a successful send and
    // matches its pending text against that list.
    answer(QStringLiteral("thread"), QJsonArray{QJsonObject{{"id", 9}, {"text", "again"}, {"mine", true}}});
    EXPECT_TRUE(conversation.send(QStringLiteral("again"), true));
    settle();
    EXPECT_EQ(conversation.pending().size(), 1) << "only the refused one stays pending";
    // One text listed by the phone plus the refused one still pending.
    EXPECT_EQ(conversation.items().size(), 2);
}

// Follows the page from its list through filtering to opening a thread by a typed number, and on
// to the moment a new number gets its thread.
TEST_F(PhoneModelsTest, TheMessagesPageSearchesThreadsAndFindsTheThreadOfATypedNumber) {
    answer(QStringLiteral("state"), test::TestPhoneState());
    answer(QStringLiteral("threads"),
           QJsonArray{QJsonObject{{"id", 1}, {"address", "+49 151 23456789"}, {"name", "ANNA"}, {"snippet", "Lunch?"}},
                      QJsonObject{{"id", 2}, {"address", "Bank"}, {"snippet", "Your code"}, {"mine", true}}});
    answer(QStringLiteral("thread"), QJsonArray{});
    MessagesPageModel model(phone.remote(), &hub, {.timers = timers.timers()});
    // The page acts on hub messages for this id, so the messages emitted below must carry the same
    // one.
    model.setDeviceId(QStringLiteral("dev-1"));
    model.setDeviceName(QStringLiteral("Pixel"));
    model.start();
    settle();
    ASSERT_EQ(model.shownThreads().size(), 2);
    EXPECT_EQ(model.sim(), 8) << "the phone's own texting SIM";
    // The second thread's last text is marked mine, which puts You: before its snippet.
    EXPECT_EQ(model.shownThreads()[1].toMap().value("snippet"), QStringLiteral("You: Your code"));

    // The filter trims the query and ignores case, so it finds ANNA.
    model.setQuery(QStringLiteral("  Ann "));
    ASSERT_EQ(model.shownThreads().size(), 1);
    model.setQuery(QStringLiteral("Zed "));
    EXPECT_EQ(model.emptyTitle(), QStringLiteral("Nothing found"));
    // The sentence quotes the query as typed, with its trailing space.
    EXPECT_EQ(model.emptyText(), QStringLiteral("No conversation has \"Zed \"."));
    model.setQuery(QString());

    model.useTyped(QStringLiteral("0151 2345-6789"));
    EXPECT_EQ(model.openId(), 1) << "the typed number is Anna's thread";
    EXPECT_EQ(model.openName(), QStringLiteral("ANNA"));
    // A number without a thread opens a conversation by address only, with its spaces removed and
    // no id yet.
    model.useTyped(QStringLiteral("+1 555 0100"));
    EXPECT_FALSE(model.openId());
    EXPECT_EQ(model.openAddress(), QStringLiteral("+15550100"));

    // Once the phone lists the new number's thread, the conversation becomes it.
    answer(QStringLiteral("threads"), QJsonArray{QJsonObject{{"id", 7}, {"address", "+15550100"}}});
    // Taken just before the burst, so that only reloads caused by the three messages are counted.
    const int reads = phone.count(QStringLiteral("threads"));
    for (int i = 0; i < 3; ++i)
        emit hub.phoneTold(QStringLiteral("dev-1"), {{"t", "phone"}, {"event", "sms"}});
    timers.advance(500ms);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("threads")), reads + 1) << "a burst of texts gives one reload";
    // The new thread's address equals the open conversation's, so the conversation takes over its
    // id 7.
    EXPECT_EQ(model.openId(), 7);
}

// Typing restarts the search wait, so An is dropped before it is ever asked and only Ann reaches
// the phone.
TEST_F(PhoneModelsTest, ContactSearchKeepsOnlyTheAnswerForWhatIsTyped) {
    answer(QStringLiteral("state"), test::TestPhoneState());
    answer(QStringLiteral("threads"), QJsonArray{});
    answer(QStringLiteral("contacts"), QJsonArray{QJsonObject{{"number", "+4912"}, {"name", "Ann"}}});
    MessagesPageModel model(phone.remote(), &hub, {.timers = timers.timers()});
    model.start();
    settle();
    model.search(QStringLiteral("An"));
    model.search(QStringLiteral("Ann"));
    timers.advance(250ms);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("contacts")), 1);
    EXPECT_EQ(phone.m_book->asked.back().second.queryItemValue("limit"), QStringLiteral("15"));
    ASSERT_EQ(model.found().size(), 1);
    // Ann does not look like a number, so there is no row offering to use the typed text itself.
    EXPECT_EQ(model.typedRow(), QString());
    // A blank query clears the results at once, without waiting for a timer.
    model.search(QStringLiteral(" "));
    EXPECT_TRUE(model.found().isEmpty());
}

// When the phone shares no call log, the page opens on its contacts and explains why the history
// is empty.
TEST_F(PhoneModelsTest, TheCallsPageStartsOnContactsWithoutHistoryAndDialsOnTheChosenSim) {
    QJsonObject state = test::TestPhoneState();
    state.insert("log", false);
    answer(QStringLiteral("state"), state);
    answer(QStringLiteral("contacts"), QJsonArray{QJsonObject{{"number", "1"}, {"whatsapp", true}},
                                                  QJsonObject{{"number", "2"}, {"name", "Bo"}}});
    CallsPageModel model(phone.remote(), &hub, {.timers = timers.timers()});
    model.setDeviceName(QStringLiteral("Pixel"));
    model.start();
    settle();
    EXPECT_EQ(model.tab(), QStringLiteral("contacts"));
    // Calls start on SIM 7, while the messages page picks 8 from the same state: each page has its
    // own default.
    EXPECT_EQ(model.sim(), 7);
    EXPECT_EQ(model.recentTitle(), QStringLiteral("No call history here"));
    EXPECT_EQ(model.recentText(), QStringLiteral("This build of Parvolan on Pixel keeps call history to itself."));
    ASSERT_EQ(model.contactRows().size(), 2);
    EXPECT_TRUE(model.contactRows()[0].toMap().value("whatsapp").toBool());
    // A contact without the whatsapp field counts as not having it.
    EXPECT_FALSE(model.contactRows()[1].toMap().value("whatsapp").toBool());
    EXPECT_EQ(phone.m_book->asked.back().second.queryItemValue("limit"), QStringLiteral("100"));

    // The pad now holds +1, which is too short to call; two more digits make +123, which is
    // enough.
    for (const char* key : {"+", "1"})
        model.press(QString::fromLatin1(key));
    EXPECT_FALSE(model.canCall()) << "a plus and one digit";
    model.press(QStringLiteral("2"));
    model.press(QStringLiteral("3"));
    EXPECT_TRUE(model.canCall());
    // 4 characters plus 30 presses would be 34, but the pad stops at 24.
    for (int i = 0; i < 30; ++i)
        model.press(QStringLiteral("9"));
    EXPECT_EQ(model.typed().size(), 24);
    model.pickSim(8);
    model.dial(QStringLiteral("123"), QStringLiteral("123"));
    settle();
    // dial uses the number it is given, not what the pad holds, and the picked SIM replaces the
    // default 7.
    EXPECT_EQ(phone.m_book->bodies.back(), (QJsonObject{{"number", "123"}, {"sim", 8}}));
}

// Checks the line each call row shows, then the delayed reload after a call has ended.
TEST_F(PhoneModelsTest, CallHistoryReadsKindsAndLengthsAndReloadsAfterACallEnds) {
    answer(QStringLiteral("state"), test::TestPhoneState());
    answer(QStringLiteral("contacts"), QJsonArray{});
    answer(QStringLiteral("calls"),
           QJsonArray{QJsonObject{{"number", "1"}, {"kind", "missed"}, {"seconds", 0}, {"date", 0}},
                      QJsonObject{{"number", "2"}, {"name", "Bo"}, {"kind", "in"}, {"seconds", 60}, {"date", 0}}});
    // The calls are dated at the epoch and the fixed clock stands 30 seconds later, so both read
    // now on any machine.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(0).addSecs(30);
    CallsPageModel model(phone.remote(), &hub, {.timers = timers.timers(), .now = [now] { return now; }});
    model.setDeviceId(QStringLiteral("dev-1"));
    model.start();
    settle();
    ASSERT_EQ(model.logRows().size(), 2);
    // A length of 0 leaves out the last part of the line; the 60 seconds of the next row appear as
    // 1m 0s.
    EXPECT_EQ(model.logRows()[0].toMap().value("line"), QStringLiteral("Missed  ·  now"));
    EXPECT_TRUE(model.logRows()[0].toMap().value("missed").toBool());
    EXPECT_EQ(model.logRows()[1].toMap().value("line"), QStringLiteral("Incoming  ·  now  ·  1m 0s"));
    const int reads = phone.count(QStringLiteral("calls"));
    // The history reload waits 2 seconds after an idle call event. The first event comes at 0 s
    // and the second at 1 s, which moves the reload from 2 s to 3 s; the check comes at 2.999 s.
    emit hub.phoneTold(QStringLiteral("dev-1"), {{"t", "phone"}, {"event", "call"}, {"state", "idle"}});
    timers.advance(1s);
    emit hub.phoneTold(QStringLiteral("dev-1"), {{"t", "phone"}, {"event", "call"}, {"state", "idle"}});
    timers.advance(1999ms);
    settle();
    // Each call event also reads the phone's state again, which reloads the history once.
    EXPECT_EQ(phone.count(QStringLiteral("calls")), reads + 2) << "the newer event restarted the wait";
    // This millisecond completes the 2 seconds since the second event and brings the delayed
    // reload.
    timers.advance(1ms);
    settle();
    EXPECT_EQ(phone.count(QStringLiteral("calls")), reads + 3);
}

} // namespace
} // namespace parvolan
