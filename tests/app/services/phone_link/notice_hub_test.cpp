/*
 * Checks NoticeHub, which exchanges notices, icons and call states with linked devices, and the
 * NoticeStore that holds what a link has sent. A test builds a hub over a fake host, waits for
 * start, then attaches fake channels. Frames from a device are played with hear, and the host's
 * own notices come in through the fake host. Results are read from the frames in each channel's
 * sent list, from the hub's own getters, and from the text lines the fake alerts record. The order
 * matters: start asks the host whether notices may be read and which are active, and the greeting
 * on attach depends on those answers.
 */
#include "app/core/store/settings_store.h"
#include "app/services/phone_link/notice_hub.h"
#include "tests/app/services/phone_link/phone_link_fakes.h"
#include "tests/support/test_env.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::FakeLinkIO;
using test::FakeNoticeAlerts;
using test::FakeNoticeChannel;

// The hub's clock always returns this moment, so nothing in these tests depends on when they run.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// The map form in which the host reports a notice. The time is a double because JSON numbers are
// doubles, so the same map can also serve as a device's notice.
QVariantMap ownNotice(const QString& key, qint64 time, const QString& title = QStringLiteral("Hi")) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("package"), QStringLiteral("org.example.mail")},
            {QStringLiteral("title"), title},
            {QStringLiteral("time"), double(time)}};
}

// Wraps the same fields in the frame a device sends for one notice, adding the silent flag that
// decides whether it may raise an alert.
QJsonObject posted(const QString& key, qint64 time, const QString& title = QStringLiteral("Hi"), bool silent = false) {
    QJsonObject n = QJsonObject::fromVariantMap(ownNotice(key, time, title));
    n.insert(QStringLiteral("silent"), silent);
    return {{QStringLiteral("t"), QStringLiteral("posted")}, {QStringLiteral("n"), n}};
}

class NoticeHubTest : public ::testing::Test {
protected:
    // Without io the hub gets a null host, and without preferences its switches are not saved.
    // Tests hold the hub in a local variable, so it is gone before the io and alerts it points to.
    std::unique_ptr<NoticeHub> makeHub(SettingsStore* preferences = nullptr, bool withIo = true) {
        auto hub = std::make_unique<NoticeHub>(withIo ? &io : nullptr, preferences,
                                               NoticeHubOptions{[] { return kNow; }, {}});
        hub->setAlerts(&alerts);
        return hub;
    }
    std::shared_ptr<FakeNoticeChannel> attach(NoticeHub& hub, const QString& id, bool can = true,
                                              const QString& name = QStringLiteral("Pixel")) {
        auto channel = std::make_shared<FakeNoticeChannel>();
        // Captures can by value, so the callback stays valid after this function has returned, for
        // as long as the hub holds it.
        hub.attach(channel, id, QStringLiteral("phone"), name, [can] { return can; });
        return channel;
    }
    // Keeps the hub's order, newest time first, so tests can check order and content together.
    QStringList keysOf(const NoticeHub& hub, const QString& id) {
        QStringList keys;
        for (const VelkNotice& notice : hub.of(id))
            keys.append(notice.key);
        return keys;
    }

    FakeLinkIO io;
    FakeNoticeAlerts alerts;
};

TEST_F(NoticeHubTest, GreetsEachLinkWithWhatItMaySee) {
    QVariantList active;
    for (int i = 0; i < 35; ++i)
        active.append(ownNotice(QStringLiteral("n%1").arg(i), 1'000 * i));
    // An entry without a key is no notice and must be skipped, without spoiling the list around
    // it.
    active.append(QVariantMap{{QStringLiteral("event"), QStringLiteral("not a notice")}});
    io.answers.insert(QStringLiteral("active"), active);
    const auto hub = makeHub();
    test::await(hub->start());

    const auto allowedLink = attach(*hub, QStringLiteral("fp:a"));
    const auto barred = attach(*hub, QStringLiteral("session:b"), false);
    ASSERT_EQ(allowedLink->sent.size(), 2);
    // The three flags say whether this link is sent notices, whether the host lets them be read,
    // and whether there is a host at all. The table in the next test turns them off by turns.
    EXPECT_EQ(allowedLink->sent[0], notice_link::hello(true, true, true));
    const QJsonArray items = allowedLink->sent[1].value(QStringLiteral("items")).toArray();
    // Of 35 notices the 30 newest are sent, newest first: n34 down to n5, leaving out n4 to n0.
    ASSERT_EQ(items.size(), 30);
    EXPECT_EQ(items.first().toObject().value(QStringLiteral("key")), QStringLiteral("n34"));
    EXPECT_EQ(items.last().toObject().value(QStringLiteral("key")), QStringLiteral("n5"));
    // A link that may not see the notices still gets a greeting, but its first flag is false and
    // no list follows.
    EXPECT_EQ(barred->sent, QList<QJsonObject>{notice_link::hello(false, true, true)});

    // Turning sending off greets again: nobody receives now.
    hub->setSendOwn(false);
    EXPECT_EQ(allowedLink->sent.last(), notice_link::hello(false, true, true));
}

TEST_F(NoticeHubTest, SaysItSendsNothingWhileItMayNotReadItsNotices) {
    const struct {
        const char* name;
        bool withIo;
        QVariant allowed;
        QJsonObject hello;
    } cases[] = {
        {"not allowed", true, false, notice_link::hello(false, false, true)},
        {"host cannot answer", true, QVariant(), notice_link::hello(false, false, true)},
        {"no host", false, true, notice_link::hello(false, false, false)},
    };
    for (const auto& c : cases) {
        // The answer has to be set before start, which reads it, so every row builds a new hub. An
        // empty answer counts as a refusal. In the last row the hub has no host to ask, so the
        // stored true has no effect.
        io.answers.insert(QStringLiteral("allowed"), c.allowed);
        const auto hub = makeHub(nullptr, c.withIo);
        test::await(hub->start());
        const auto link = attach(*hub, QStringLiteral("fp:a"));
        EXPECT_EQ(link->sent, QList<QJsonObject>{c.hello}) << c.name;
    }
    // A host call that fails is treated like a refusal: start still finishes, and the hub is left
    // not allowed.
    io.failing = {QStringLiteral("allowed")};
    const auto hub = makeHub();
    test::await(hub->start());
    EXPECT_FALSE(hub->allowed());
}

TEST_F(NoticeHubTest, ANewerLinkUnderTheSameIdOutlivesTheOlderOnesEnd) {
    const auto hub = makeHub();
    test::await(hub->start());
    const auto first = attach(*hub, QStringLiteral("fp:a"));
    first->hear(posted(QStringLiteral("k"), 1));
    // The replaced link is closed first, then forgotten without a word to the newer one.
    first->refuse = true;
    const auto second = attach(*hub, QStringLiteral("fp:a"), true, QStringLiteral("Pixel 8"));
    EXPECT_TRUE(first->closed);
    second->hear(posted(QStringLiteral("k2"), 2));
    // The replaced channel can still deliver, but the hub no longer listens to it, so "late" never
    // appears among the keys below.
    first->hear(posted(QStringLiteral("late"), 3));
    EXPECT_TRUE(hub->linked(QStringLiteral("fp:a")));
    ASSERT_EQ(hub->links().size(), 1);
    EXPECT_EQ(hub->links().first().name, QStringLiteral("Pixel 8"));
    // The notices belong to the id and not to the channel: "k", received over the first link, is
    // still there after the second took over.
    EXPECT_EQ(keysOf(*hub, QStringLiteral("fp:a")), (QStringList{QStringLiteral("k2"), QStringLiteral("k")}));

    // Closing the current link is what ends the id: its notices are dropped and its alerts are
    // cleared.
    second->close();
    EXPECT_FALSE(hub->linked(QStringLiteral("fp:a")));
    EXPECT_TRUE(hub->of(QStringLiteral("fp:a")).isEmpty());
    EXPECT_TRUE(alerts.lines.contains(QStringLiteral("clear fp:a")));
}

TEST_F(NoticeHubTest, KeepsWhatALinkSendsWithinItsBounds) {
    const auto hub = makeHub();
    test::await(hub->start());
    const auto link = attach(*hub, QStringLiteral("fp:a"));
    link->hear(QJsonObject{{QStringLiteral("t"), QStringLiteral("hello")}, {QStringLiteral("sends"), true}});

    QJsonArray items;
    for (int i = 0; i < 75; ++i)
        items.append(posted(QStringLiteral("l%1").arg(i), 10'000 + i).value(QStringLiteral("n")));
    link->hear({{QStringLiteral("t"), QStringLiteral("list")}, {QStringLiteral("items"), items}});
    // One list fills at most 60 places, fewer than the store can hold, so single posts still have
    // room afterwards: p0 makes it 61, and p1 to p19 bring it to 80.
    EXPECT_EQ(hub->of(QStringLiteral("fp:a")).size(), 60);
    // Time 5 makes p0 the oldest by far although it is received after the whole list. That shows
    // whether trimming goes by time or by arrival.
    link->hear(posted(QStringLiteral("p0"), 5));
    EXPECT_EQ(hub->of(QStringLiteral("fp:a")).size(), 61);

    // Up to 80 the store grows; the 81st drops the oldest time (p0, not the first received).
    for (int i = 1; i <= 19; ++i)
        link->hear(posted(QStringLiteral("p%1").arg(i), 20'000 + i));
    EXPECT_EQ(hub->of(QStringLiteral("fp:a")).size(), 80);
    EXPECT_TRUE(keysOf(*hub, QStringLiteral("fp:a")).contains(QStringLiteral("p0")));
    link->hear(posted(QStringLiteral("p20"), 30'000));
    EXPECT_EQ(hub->of(QStringLiteral("fp:a")).size(), 80);
    EXPECT_FALSE(keysOf(*hub, QStringLiteral("fp:a")).contains(QStringLiteral("p0")));
    EXPECT_EQ(keysOf(*hub, QStringLiteral("fp:a")).first(), QStringLiteral("p20"));

    // A hello that says it no longer sends drops it all; a later list fills the store again.
    alerts.lines.clear();
    link->hear(QJsonObject{{QStringLiteral("t"), QStringLiteral("hello")}, {QStringLiteral("sends"), false}});
    EXPECT_TRUE(hub->of(QStringLiteral("fp:a")).isEmpty());
    EXPECT_EQ(alerts.lines, QStringList{QStringLiteral("clear fp:a")});
    // The earlier hello emptied the store but did not shut the link out, so a list that comes
    // later is taken as usual.
    link->hear({{QStringLiteral("t"), QStringLiteral("list")}, {QStringLiteral("items"), QJsonArray{items[0]}}});
    EXPECT_EQ(keysOf(*hub, QStringLiteral("fp:a")), QStringList{QStringLiteral("l0")});
}

TEST(NoticeStoreTest, DropsTheLatestComerAmongTheOldestAndKeepsARepostsPlace) {
    const auto notice = [](const QString& key, qint64 time) {
        return *VelkNotice::from(ownNotice(key, time), QStringLiteral("fp:a"));
    };
    NoticeStore store;
    store.put(notice(QStringLiteral("a"), 1));
    store.put(notice(QStringLiteral("b"), 1));
    store.put(notice(QStringLiteral("c"), 2));
    // A re-post keeps "a" ahead of "b" in the order keys came.
    EXPECT_TRUE(store.put(notice(QStringLiteral("a"), 1)).has_value());
    // "a" and "b" share the oldest time, 1, so the order of arrival decides and the later one,
    // "b", goes. Trimming to one then drops "a", as "c" has time 2.
    store.trimTo(2);
    EXPECT_TRUE(store.contains(QStringLiteral("a")));
    EXPECT_FALSE(store.contains(QStringLiteral("b")));
    store.trimTo(1);
    EXPECT_EQ(store.newestFirst().first().key, QStringLiteral("c"));
}

TEST_F(NoticeHubTest, AlertsOnlyForNewWordsThatAreNotSilent) {
    const auto hub = makeHub();
    test::await(hub->start());
    const auto link = attach(*hub, QStringLiteral("fp:a"));
    link->hear(posted(QStringLiteral("k"), 1, QStringLiteral("Hi")));
    // Only the time differs from the first post, so there is no second alert. The changed title in
    // the next frame does raise one, which gives two lines in all.
    link->hear(posted(QStringLiteral("k"), 2, QStringLiteral("Hi")));
    link->hear(posted(QStringLiteral("k"), 3, QStringLiteral("Hi again")));
    link->hear(posted(QStringLiteral("quiet"), 4, QStringLiteral("Hi"), true));
    EXPECT_EQ(alerts.lines, (QStringList{QStringLiteral("show fp:a k on Pixel"), QStringLiteral("show fp:a k on Pixel")}));

    alerts.lines.clear();
    hub->setShowOthers(false);
    // Turning the switch off also takes down the alerts already showing, and does not merely hold
    // back later ones.
    EXPECT_EQ(alerts.lines, QStringList{QStringLiteral("clear fp:a")});
    link->hear(posted(QStringLiteral("k3"), 5, QStringLiteral("New")));
    EXPECT_EQ(alerts.lines, QStringList{QStringLiteral("clear fp:a")});
    // Still shown on the pages.
    EXPECT_EQ(hub->of(QStringLiteral("fp:a")).size(), 3);

    alerts.lines.clear();
    link->hear({{QStringLiteral("t"), QStringLiteral("removed")}, {QStringLiteral("key"), QStringLiteral("k")}});
    EXPECT_EQ(hub->of(QStringLiteral("fp:a")).size(), 2);
    // A removal is passed to the alerts even while the switch is off.
    EXPECT_EQ(alerts.lines, QStringList{QStringLiteral("cancel fp:a k")});
}

TEST_F(NoticeHubTest, ActsOnItsOwnNoticesOnlyForLinksThatMay) {
    const auto hub = makeHub();
    test::await(hub->start());
    const auto allowedLink = attach(*hub, QStringLiteral("fp:a"));
    const auto barred = attach(*hub, QStringLiteral("session:b"), false);
    const QJsonObject action{{QStringLiteral("t"), QStringLiteral("action")}, {QStringLiteral("key"), QStringLiteral("k")},
                             {QStringLiteral("index"), 1}, {QStringLiteral("text"), QStringLiteral("Yes")}};
    // Both links send the same five frames, so whatever the barred link got through would appear
    // as an extra host call below.
    for (const auto& link : {allowedLink, barred}) {
        link->hear({{QStringLiteral("t"), QStringLiteral("open")}, {QStringLiteral("key"), QStringLiteral("k")}});
        link->hear({{QStringLiteral("t"), QStringLiteral("dismiss")}, {QStringLiteral("key"), QStringLiteral("k")}});
        link->hear(action);
        link->hear({{QStringLiteral("t"), QStringLiteral("action")}, {QStringLiteral("key"), QStringLiteral("k")},
                    {QStringLiteral("index"), QStringLiteral("1")}});
        // A text of 4001 characters is over the limit. The button is still pressed, but the call
        // goes out without the text, while the frame above, whose index is a string, is dropped
        // whole.
        link->hear({{QStringLiteral("t"), QStringLiteral("action")}, {QStringLiteral("key"), QStringLiteral("k")},
                    {QStringLiteral("index"), 0}, {QStringLiteral("text"), QString(4001, QLatin1Char('x'))}});
    }
    // Lets the work started by the frames run to its end before the host's calls are read.
    test::drainEvents();
    QStringList asked;
    for (const auto& [method, arguments] : io.calls)
        if (method != QLatin1String("allowed") && method != QLatin1String("active"))
            asked.append(method + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(arguments)).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(asked, (QStringList{QStringLiteral(R"(open {"key":"k"})"), QStringLiteral(R"(dismiss {"key":"k"})"),
                                  QStringLiteral(R"(action {"index":1,"key":"k","text":"Yes"})"),
                                  QStringLiteral(R"(action {"index":0,"key":"k"})")}));
}

TEST_F(NoticeHubTest, SendsOwnNoticesAsTheyComeToTheLinksThatReceiveThem) {
    const auto hub = makeHub();
    test::await(hub->start());
    const auto allowedLink = attach(*hub, QStringLiteral("fp:a"));
    const auto barred = attach(*hub, QStringLiteral("session:b"), false);
    io.post(ownNotice(QStringLiteral("m1"), 1));
    io.post(ownNotice(QStringLiteral("m1"), 2));
    io.post(ownNotice(QStringLiteral("m1"), 3, QStringLiteral("Changed")));
    QVariantMap call = ownNotice(QStringLiteral("c"), 4);
    call.insert(QStringLiteral("call"), true);
    io.post(call);
    io.removed(QStringLiteral("m1"));
    io.removed(QStringLiteral("never"));
    // Four posts give two frames: the first m1 and the one with a changed title. The repeat that
    // differs only in time is not sent, and neither is the notice marked as a call.
    EXPECT_EQ(allowedLink->of(QStringLiteral("posted")).size(), 2);
    // Nothing was sent under "never", so its removal is not announced: the other side has nothing
    // to take away.
    EXPECT_EQ(allowedLink->of(QStringLiteral("removed")),
              QList<QJsonObject>{notice_link::keyed(QStringLiteral("removed"), QStringLiteral("m1"))});
    EXPECT_EQ(barred->sent.size(), 1);
}

TEST_F(NoticeHubTest, CachesOnlyTheIconsItAskedFor) {
    // The length is given because these are raw bytes and not text. They travel as base64, and
    // four bytes become the eight characters "iVBORw==", padding included.
    io.answers.insert(QStringLiteral("icon"), QByteArray("\x89PNG", 4));
    const auto hub = makeHub();
    test::await(hub->start());
    const auto link = attach(*hub, QStringLiteral("fp:a"));

    // Another device asks this one: the host's bytes go back.
    link->hear({{QStringLiteral("t"), QStringLiteral("icon?")}, {QStringLiteral("package"), QStringLiteral("org.x")}});
    // The host answers asynchronously, so the reply is not there yet when hear returns and the
    // event loop has to run first.
    ASSERT_TRUE(test::runUntil([&] { return !link->of(QStringLiteral("icon")).isEmpty(); }));
    EXPECT_EQ(link->of(QStringLiteral("icon")).first().value(QStringLiteral("png")), QStringLiteral("iVBORw=="));

    // Unasked icons are not kept.
    link->hear(notice_link::icon(QStringLiteral("org.spam"), QByteArray(1000, 'x')));
    EXPECT_FALSE(hub->iconOf(QStringLiteral("fp:a"), QStringLiteral("org.spam")).has_value());
    // iconOf does more than look: finding nothing, it asked the device, which is the one request
    // counted here. The unasked icon came before that question and was thrown away.
    EXPECT_EQ(link->of(QStringLiteral("icon?")).size(), 1);

    // "No icon" is an answer too: asked once, known at once afterwards.
    EXPECT_FALSE(hub->iconOf(QStringLiteral("fp:a"), QStringLiteral("org.none")).has_value());
    link->hear(notice_link::icon(QStringLiteral("org.none"), std::nullopt));
    EXPECT_FALSE(test::await(hub->icon(QStringLiteral("fp:a"), QStringLiteral("org.none"))).has_value());
    // Two requests in all, one for org.spam and one for org.none. The call to icon was answered
    // from the remembered "no icon" and sent no third.
    EXPECT_EQ(link->of(QStringLiteral("icon?")).size(), 2);

    // A waiting request answers when the icon comes.
    const QByteArray png("\x89PNG-chat", 9);
    // The timer fires only once await runs the event loop, after icon has sent its question.
    // Played any sooner, the answer would count as unasked and be dropped.
    QTimer::singleShot(0, [&] { link->hear(notice_link::icon(QStringLiteral("org.chat"), png)); });
    EXPECT_EQ(test::await(hub->icon(QStringLiteral("fp:a"), QStringLiteral("org.chat"))), png);
    EXPECT_EQ(hub->iconOf(QStringLiteral("fp:a"), QStringLiteral("org.chat")), png);
}

TEST_F(NoticeHubTest, FollowsTheCallAPhoneReports) {
    const auto hub = makeHub();
    test::await(hub->start());
    // Set up before the first frame, so that the count at the end includes the hello.
    QSignalSpy told(hub.get(), &NoticeHub::phoneTold);
    const auto link = attach(*hub, QStringLiteral("fp:a"));
    // A hello can carry the phone's state, so a call that was already ringing when the device
    // linked is announced like a new one.
    link->hear({{QStringLiteral("t"), QStringLiteral("hello")},
                {QStringLiteral("phone"), QJsonObject{{QStringLiteral("callState"), QStringLiteral("ringing")},
                                                      {QStringLiteral("callNumber"), QStringLiteral("+1555")}}}});
    EXPECT_EQ(alerts.lines.last(), QStringLiteral("ringing fp:a Pixel +1555"));
    const QDateTime rang = hub->calls().value(QStringLiteral("fp:a")).since;

    // The frame has no number and its name is not text. The number known from before and the time
    // the call began are kept, and only the state moves on, which also stops the ringing alert.
    link->hear({{QStringLiteral("t"), QStringLiteral("phone")}, {QStringLiteral("event"), QStringLiteral("call")},
                {QStringLiteral("state"), QStringLiteral("talking")}, {QStringLiteral("name"), 7}});
    const PhoneCall talking = hub->calls().value(QStringLiteral("fp:a"));
    EXPECT_EQ(talking.state, QStringLiteral("talking"));
    EXPECT_EQ(talking.number, QStringLiteral("+1555"));
    EXPECT_EQ(talking.since, rang);
    EXPECT_EQ(alerts.lines.last(), QStringLiteral("ringOff fp:a"));

    link->hear({{QStringLiteral("t"), QStringLiteral("phone")}, {QStringLiteral("event"), QStringLiteral("sms")}});
    link->hear({{QStringLiteral("t"), QStringLiteral("phone")}, {QStringLiteral("event"), QStringLiteral("call")},
                {QStringLiteral("state"), QStringLiteral("idle")}});
    EXPECT_TRUE(hub->calls().isEmpty());
    // One signal for each of the four frames: hello, talking, sms and idle. The sms event changes
    // no call, but it is still passed on, third in order, with the frame as the second argument.
    EXPECT_EQ(told.size(), 4);
    EXPECT_EQ(told.at(2).at(1).toJsonObject().value(QStringLiteral("event")), QStringLiteral("sms"));
}

TEST_F(NoticeHubTest, KeepsItsSwitchesAcrossARestart) {
    const QString path = test::sandboxRoot() + QStringLiteral("/notice-switches.json");
    {
        SettingsStore store(path);
        const auto hub = makeHub(&store);
        test::await(hub->start());
        // Both switches start on when nothing is stored, so the false values read after the
        // restart can only have come from the file.
        EXPECT_TRUE(hub->sendOwn());
        EXPECT_TRUE(hub->showOthers());
        hub->setSendOwn(false);
        hub->setShowOthers(false);
        // Waits until the settings are written, since the second store reads the same path
        // straight after this block.
        EXPECT_TRUE(test::await(store.flush()));
    }
    SettingsStore store(path);
    const auto hub = makeHub(&store);
    test::await(hub->start());
    EXPECT_FALSE(hub->sendOwn());
    EXPECT_FALSE(hub->showOthers());
}

TEST_F(NoticeHubTest, MayGoWhileTheHostIsStillAnswering) {
    // Holds back the host's answer to "allowed", so start is left suspended in the middle of its
    // work.
    io.holdAllowed = toolkit::Completer<QVariant>();
    auto hub = makeHub();
    // Runs start with nobody waiting for it, because awaiting it here would block until the held
    // answer came.
    startDetached(hub->start(), QStringLiteral("test"));
    hub.reset();
    // The answer arrives after the hub is gone, and draining the events lets the suspended start
    // go on. It must not touch the destroyed hub, so getting to the end without a crash is the
    // result being tested.
    io.holdAllowed->complete(QVariant(true));
    test::drainEvents();
    SUCCEED();
}

} // namespace
} // namespace parvolan
