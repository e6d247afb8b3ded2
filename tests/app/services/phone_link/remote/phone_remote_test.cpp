/*
 * Checks how a phone's JSON answers become records, and what `PhoneRemote` asks to get them. The
 * record tests feed JSON straight to the parsers, with no link. The remote tests go the whole way:
 * `remote()` passes each operation to a paired client, the peer server hands it to the test phone,
 * and the phone's prepared answer returns along the same path. The phone also keeps the requests
 * it was asked, so a test can compare routes, queries and bodies afterwards.
 */
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/phone/phone_requests_feature.h"
#include "app/services/phone_link/remote/phone_remote.h"

#include "tests/support/peer_requests_fixture.h"
#include "tests/support/test_phone.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;

// The records as the phone's answers give them, read without a link.
TEST(PhoneRecordsTest, ElementsWithoutTheirIdentityAreSkippedAndTheRestTakeDefaults) {
    // One of three elements survives: an id must be a number, so "4" is skipped, and so is the
    // bare string. A bad element does not spoil the list around it.
    const QList<SmsThread> threads = recordsOf<SmsThread>(QJsonArray{QJsonObject{{"id", 3}}, QJsonObject{{"id", "4"}}, "x"});
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads[0].id, 3);
    EXPECT_EQ(threads[0].address, QString());
    EXPECT_EQ(threads[0].snippet, QString());
    // The name is optional and stays unset, while address and snippet fall back to empty strings.
    EXPECT_FALSE(threads[0].name);
    EXPECT_EQ(threads[0].date.toMSecsSinceEpoch(), 0);
    EXPECT_FALSE(threads[0].mine);
    EXPECT_EQ(threads[0].unread, 0);

    // Each field has its own tolerance. A numeric address is written out as text, the date loses
    // its fraction, and an unread count of 2.5 becomes 0 and is not rounded.
    const auto numbered = SmsThread::fromJson(QJsonObject{{"id", 5}, {"address", 4912}, {"name", ""}, {"mine", 1},
                                                          {"date", 1'700'000'000'123.9}, {"unread", 2.5}});
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->address, QStringLiteral("4912"));
    // An empty name counts as no name, so the address is shown.
    EXPECT_EQ(numbered->who(), QStringLiteral("4912"));
    EXPECT_FALSE(numbered->mine) << "only exactly true is mine";
    EXPECT_EQ(numbered->date.toMSecsSinceEpoch(), 1'700'000'000'123);
    EXPECT_EQ(numbered->unread, 0);
    // A fractional id is no identity, so the whole record is refused, unlike a fractional unread
    // count, which just takes its default.
    EXPECT_FALSE(SmsThread::fromJson(QJsonObject{{"id", 1.5}}));
    EXPECT_EQ(SmsThread::fromJson(QJsonObject{{"id", 1}, {"name", "Ann"}})->who(), QStringLiteral("Ann"));

    // The SIM given as the string "2" is left unset, while the number 2 below is read. A missing
    // state means "done".
    const auto message = SmsMessage::fromJson(QJsonObject{{"id", 9}, {"sim", "2"}});
    ASSERT_TRUE(message);
    EXPECT_EQ(message->state, QStringLiteral("done"));
    EXPECT_FALSE(message->sim);
    EXPECT_EQ(SmsMessage::fromJson(QJsonObject{{"id", 9}, {"sim", 2}, {"state", "failed"}})->sim, 2);

    // For a call the number is the identity and it must be a string: 123 refuses the record,
    // though a thread accepts a numeric address.
    const auto call = CallEntry::fromJson(QJsonObject{{"number", "+4912"}, {"seconds", 61}});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->kind, QStringLiteral("other"));
    EXPECT_EQ(call->who(), QStringLiteral("+4912"));
    EXPECT_EQ(call->seconds, 61);
    EXPECT_FALSE(CallEntry::fromJson(QJsonObject{{"number", 123}}));

    // The string "yes" does not switch WhatsApp on, but the contact is kept. An array where an
    // object belongs gives no contact.
    const auto contact = PhoneContact::fromJson(QJsonObject{{"number", "1"}, {"whatsapp", "yes"}});
    ASSERT_TRUE(contact);
    EXPECT_FALSE(contact->whatsapp);
    EXPECT_FALSE(PhoneContact::fromJson(QJsonArray{}));
}

TEST(PhoneRecordsTest, DatesOutsideAnyCalendarAndHugeTextsAreTamed) {
    // A number far past any date, a date written as text and a null each fall back to the epoch,
    // so a caller gets a valid date in every case.
    for (const QJsonValue& date : {QJsonValue(1e300), QJsonValue("1700000000000"), QJsonValue(QJsonValue::Null)})
        EXPECT_EQ(phone_records::dateOf(date).toMSecsSinceEpoch(), 0);
    // Ten units over the limit are cut away, and the message itself is kept.
    const QString longText(phone_records::kMessageLimit + 10, QLatin1Char('a'));
    EXPECT_EQ(SmsMessage::fromJson(QJsonObject{{"id", 1}, {"text", longText}})->text.size(), phone_records::kMessageLimit);
    // A cut never leaves half of a character made of two code units.
    const QString emoji = QString(phone_records::kShortLimit - 1, QLatin1Char('a')) + QStringLiteral("\U0001F600");
    // The text is one unit over the limit, with the emoji's two units across the boundary. Cutting
    // at the limit would keep its first half, so the cut goes back one more, to `kShortLimit - 1`.
    const QString cut = CallEntry::fromJson(QJsonObject{{"number", emoji}})->number;
    EXPECT_EQ(cut.size(), phone_records::kShortLimit - 1);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST(PhoneRecordsTest, SimLabelsCountSlotsFromOneAndNameTheSimOrItsCarrier) {
    struct Case {
        QJsonObject json;
        QString label;
    };
    // The number shown is the slot plus one and has nothing to do with the id: id 2 in slot 0 is
    // "SIM 1". A name wins over the carrier. A slot given as text is read as 0, and a numeric name
    // is ignored.
    const QList<Case> cases{
        {{{"id", 2}, {"slot", 1}, {"carrier", "Net"}}, QStringLiteral("SIM 2 · Net")},
        {{{"id", 2}, {"slot", 1}}, QStringLiteral("SIM 2")},
        {{{"id", 2}, {"slot", 0}, {"name", "Work"}, {"carrier", "Net"}}, QStringLiteral("SIM 1 · Work")},
        {{{"id", 2}, {"slot", "1"}, {"name", 5}}, QStringLiteral("SIM 1")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhoneSim::fromJson(c.json)->label(), c.label) << c.label.toStdString();
    // A list of the wrong type gives no SIMs, and an element without an id is left out.
    EXPECT_TRUE(PhoneRemote::simsOf(QJsonObject{{"sims", "x"}}).isEmpty());
    EXPECT_EQ(PhoneRemote::simsOf(QJsonObject{{"sims", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{}}}}).size(), 1);
}

// The remote over a paired client, asking a test phone on a real peer server.
class PhoneRemoteTest : public test::PeerRequestsTest {
protected:
    void SetUp() override {
        PeerRequestsTest::SetUp();
        start<PhoneRequestsFeature>(phone.hook());
        client = paired(PeerPermission::edit);
    }

    PhoneRemote remote() const {
        // Weak, so a remote does not keep the client alive by itself.
        const std::weak_ptr<SecurePeerClient> over = client;
        return PhoneRemote([over](QString op, std::optional<QJsonObject> body, QUrlQuery query) -> Task<QJsonValue> {
            // Held in the coroutine's own frame, so the client outlives the wait even if the
            // remote that started the call is destroyed meanwhile.
            const std::shared_ptr<SecurePeerClient> held = over.lock();
            QJsonValue data = co_await held->phone(std::move(op), std::move(body), std::move(query));
            co_return data;
        });
    }

    test::TestPhone phone;
    std::shared_ptr<SecurePeerClient> client;
};

TEST_F(PhoneRemoteTest, EachOperationAsksItsRouteWithItsQueryAndBody) {
    // The stray "x" shows that answers from the link pass through the same skipping as the record
    // tests above.
    phone.answer(QStringLiteral("threads"), QJsonArray{QJsonObject{{"id", 3}, {"address", "+4912"}}, "x"});
    const QList<SmsThread> threads = await(remote().threads());
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads[0].address, QStringLiteral("+4912"));

    (void)await(remote().thread(3));
    (void)await(remote().thread(3, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000)));
    await(remote().send(QStringLiteral("+4912"), QStringLiteral("hi"), 8));
    await(remote().send(QStringLiteral("+4912"), QStringLiteral("hi")));
    (void)await(remote().calls());
    (void)await(remote().contacts(QStringLiteral("an"), 15));
    await(remote().dial(QStringLiteral("123"), 7));
    await(remote().callDo(QStringLiteral("mute"), false));

    // Requests are listed in the order awaited above, so index 0 is `threads()` and index 8 is
    // `callDo()`.
    const QList<PeerHookRequest>& asked = phone.asked();
    ASSERT_EQ(asked.size(), 9);
    EXPECT_EQ(asked[0].query.value("limit"), QStringLiteral("80"));
    EXPECT_EQ(asked[1].operation, QStringLiteral("thread"));
    EXPECT_EQ(asked[1].query.value("id"), QStringLiteral("3"));
    EXPECT_EQ(asked[1].query.value("limit"), QStringLiteral("80"));
    // Without a date the key is left out, not sent empty. With one, it travels as milliseconds
    // since the epoch.
    EXPECT_FALSE(asked[1].query.contains("before"));
    EXPECT_EQ(asked[2].query.value("before"), QStringLiteral("1700000000000"));
    EXPECT_EQ(asked[3].body, (QJsonObject{{"to", "+4912"}, {"text", "hi"}, {"sim", 8}}));
    // With no SIM chosen the body has no "sim" key at all, which the exact comparison would catch.
    EXPECT_EQ(asked[4].body, (QJsonObject{{"to", "+4912"}, {"text", "hi"}}));
    EXPECT_EQ(asked[5].query.value("limit"), QStringLiteral("100"));
    EXPECT_EQ(asked[6].query.value("q"), QStringLiteral("an"));
    EXPECT_EQ(asked[6].query.value("limit"), QStringLiteral("15"));
    EXPECT_EQ(asked[7].operation, QStringLiteral("dial"));
    EXPECT_EQ(asked[7].body, (QJsonObject{{"number", "123"}, {"sim", 7}}));
    EXPECT_EQ(asked[8].operation, QStringLiteral("call"));
    EXPECT_EQ(asked[8].body, (QJsonObject{{"do", "mute"}, {"on", false}}));
}

TEST_F(PhoneRemoteTest, AnswersOfUnexpectedShapesGiveEmptyResults) {
    // State should be an object and calls an array, so each is given the other's shape. Both come
    // back empty and nothing is thrown.
    phone.answer(QStringLiteral("state"), QJsonArray{1, 2});
    phone.answer(QStringLiteral("calls"), QJsonObject{{"number", "1"}});
    EXPECT_TRUE(await(remote().state()).isEmpty());
    EXPECT_TRUE(await(remote().calls()).isEmpty());

    struct Case {
        QJsonValue answer;
        QString started;
    };
    // The result comes from the phone's answer, not from the request: video is asked for each
    // time, yet an answer without a usable "started" gives "call".
    for (const Case& c : QList<Case>{{QJsonObject{{"started", "video"}}, "video"},
                                      {QJsonObject{{"started", "chat"}}, "chat"},
                                      {QJsonObject{}, "call"},
                                      {QJsonArray{"video"}, "call"}}) {
        phone.answer(QStringLiteral("whatsapp"), c.answer);
        EXPECT_EQ(await(remote().whatsapp(QStringLiteral("1"), true)), c.started);
    }
    EXPECT_EQ(phone.askedFor(QStringLiteral("whatsapp")).back().body, (QJsonObject{{"number", "1"}, {"video", true}}));
    // Replaces the array set for "state" above, so the same route now gives a state that can be
    // read, with two SIMs.
    phone.answer(QStringLiteral("state"), test::TestPhone::fullState());
    EXPECT_EQ(PhoneRemote::simsOf(await(remote().state())).size(), 2);
}

TEST_F(PhoneRemoteTest, APhonesRefusalReachesTheCallerWithItsSentence) {
    // The phone's own sentence must arrive unchanged in the exception, because the message is
    // compared word for word.
    phone.refuse(QStringLiteral("send"), QStringLiteral("SMS is not allowed"));
    try {
        await(remote().send(QStringLiteral("1"), QStringLiteral("hi")));
        FAIL() << "the refusal was taken for success";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SMS is not allowed"));
    }
}

TEST_F(PhoneRemoteTest, AnOperationRunsOnAfterItsRemoteIsGone) {
    phone.answer(QStringLiteral("threads"), QJsonArray{QJsonObject{{"id", 1}}});
    // The remote is a local of the lambda and is destroyed when the lambda returns, before the
    // task is awaited. The operation must therefore carry what it needs and not reach back into
    // the remote.
    Task<QList<SmsThread>> running = [this] {
        const PhoneRemote gone = remote();
        return gone.threads();
    }();
    EXPECT_EQ(await(std::move(running)).size(), 1);
}

} // namespace
} // namespace parvolan
