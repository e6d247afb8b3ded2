// Links between two engines over an in-memory channel: hello and adoption, the duplicate rule
// at both ends, dials and dial-backs on alarms the test moves, a lost link's routes starting
// again, and the device list.

#include "sound_engine_fakes.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Two engines, "aaa" (Desk) and "bbb" (Laptop), on one set of alarms.
struct TwoEngines {
    ManualAlarms alarms;
    EngineRig a{QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms};
    EngineRig b{QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, &alarms};

    TwoEngines() {
        a.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        b.peers.peers = {{"aaa", "Desk", "computer", {}}};
    }
    // `from` dials `to` under `key`: the channel's far end arrives at `to` as an incoming socket.
    void dialable(EngineRig& from, EngineRig& to, QString keyThere) {
        from.peers.opener = [&to, keyThere](const QString&) {
            auto [mine, theirs] = PairedChannel::pair();
            to.engine->attach(keyThere, theirs, false);
            return std::shared_ptr<MessageChannel>(mine);
        };
    }
};

} // namespace

TEST(SoundLinks, AChannelBecomesALinkAtBothEndsOnceTheyHaveSaidHello) {
    TwoEngines two;
    two.a.io.hardware.mic = QStringLiteral("granted");
    await(two.a.engine->load());
    two.dialable(two.a, two.b, QStringLiteral("aaa"));
    const SoundLinks::LinkPtr link = await(two.a.engine->links().linkTo(QStringLiteral("bbb")));
    ASSERT_TRUE(link);
    ASSERT_TRUE(runUntil([&] { return two.b.engine->links().live(QStringLiteral("aaa")) != nullptr; }));
    EXPECT_EQ(two.a.engine->links().live(QStringLiteral("bbb")), link);
    EXPECT_EQ(two.b.engine->devices(),
              (QList<AudioPeer>{{"aaa", "Desk", "computer", {"mic", "speaker", "hush"}}}));
    EXPECT_EQ(two.b.engine->soundHereOn(QStringLiteral("aaa")), true);
    // A second caller gets the same link, without a dial.
    EXPECT_EQ(await(two.a.engine->links().linkTo(QStringLiteral("bbb"))), link);
    EXPECT_EQ(two.a.peers.opened.size(), 1);
}

// Both dial at once: each end keeps the link that "aaa" (the smaller id) dialed, whatever
// key names the other device here.
TEST(SoundLinks, TwoDevicesDialingEachOtherKeepOneLink) {
    TwoEngines two;
    auto [aDials, bHears] = PairedChannel::pair();
    auto [bDials, aHears] = PairedChannel::pair();
    two.a.engine->attach(QStringLiteral("bbb"), aDials, true);
    two.b.engine->attach(QStringLiteral("fp:beef"), bHears, false);
    two.b.engine->attach(QStringLiteral("fp:beef"), bDials, true);
    two.a.engine->attach(QStringLiteral("bbb"), aHears, false);
    ASSERT_TRUE(runUntil([&] { return bDials->isClosed() && aHears->isClosed(); }));
    drainEvents();
    EXPECT_FALSE(aDials->isClosed());
    EXPECT_FALSE(bHears->isClosed());
    ASSERT_TRUE(two.a.engine->links().live(QStringLiteral("bbb")));
    EXPECT_TRUE(two.a.engine->links().live(QStringLiteral("bbb"))->dialer());
    ASSERT_TRUE(two.b.engine->links().live(QStringLiteral("fp:beef")));
    EXPECT_FALSE(two.b.engine->links().live(QStringLiteral("fp:beef"))->dialer());
}

TEST(SoundLinks, AChannelWithoutHelloOrKeyNeverBecomesALink) {
    EngineRig rig(QStringLiteral("aaa"));
    auto [mine, silent] = PairedChannel::pair();
    rig.engine->attach(QStringLiteral("web:1"), mine, false);
    rig.alarms->advance(9'999ms);
    EXPECT_FALSE(mine->isClosed());
    rig.alarms->advance(1ms);
    EXPECT_TRUE(mine->isClosed());
    EXPECT_TRUE(rig.engine->links().all().isEmpty());

    TwoEngines two;
    auto [aEnd, bEnd] = PairedChannel::pair();
    two.a.engine->attach(QString(), aEnd, false);
    two.b.engine->attach(QStringLiteral("aaa"), bEnd, true);
    ASSERT_TRUE(runUntil([&] { return aEnd->isClosed(); }));
    EXPECT_TRUE(two.a.engine->links().all().isEmpty());
}

TEST(SoundLinks, ADialBackThatNeverComesGivesNoneAfterTwelveSeconds) {
    EngineRig rig(QStringLiteral("aaa"));
    rig.peers.opener = [](const QString&) { return std::shared_ptr<MessageChannel>(); };
    bool done = false;
    SoundLinks::LinkPtr got;
    startDetached(
        [](SoundLinks* links, bool* finished, SoundLinks::LinkPtr* out) -> Task<void> {
            *out = co_await links->linkTo(QStringLiteral("bbb"));
            *finished = true;
        }(&rig.engine->links(), &done, &got),
        QStringLiteral("test"));
    drainEvents();
    rig.alarms->advance(11'999ms);
    EXPECT_FALSE(done);
    rig.alarms->advance(1ms);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(got);

    // The device dials back in time: the dial gives its link.
    done = false;
    startDetached(
        [](SoundLinks* links, bool* finished, SoundLinks::LinkPtr* out) -> Task<void> {
            *out = co_await links->linkTo(QStringLiteral("bbb"));
            *finished = true;
        }(&rig.engine->links(), &done, &got),
        QStringLiteral("test"));
    drainEvents();
    EngineRig other(QStringLiteral("bbb"), QStringLiteral("Laptop"), nullptr, rig.alarms);
    auto [mine, theirs] = PairedChannel::pair();
    other.engine->attach(QStringLiteral("aaa"), theirs, true);
    rig.engine->attach(QStringLiteral("bbb"), mine, false);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(got, rig.engine->links().live(QStringLiteral("bbb")));
    ASSERT_TRUE(got);
}

TEST(SoundLinks, ALostLinkIsDialedAgainAfterGrowingWaitsWhileWanted) {
    ManualAlarms alarms;
    FakePeers peers;
    bool wanted = true;
    SoundLinks::Hooks hooks;
    hooks.selfId = [] { return QStringLiteral("aaa"); };
    hooks.selfName = [] { return QStringLiteral("Desk"); };
    hooks.has = [] { return QStringList{"hush"}; };
    hooks.wanted = [&wanted](const QString&) { return wanted; };
    SoundLinks links(peers, hooks, {alarms.timers(), {{}, alarms.timers()}});
    links.redial(QStringLiteral("bbb"), 1);
    QList<qint64> tries;
    peers.opener = [&](const QString&) -> std::shared_ptr<MessageChannel> {
        tries.append(alarms.now());
        throw SoundPeerUnreachable("Cannot reach Laptop");
    };
    alarms.advance(45'000ms);
    drainEvents();
    EXPECT_EQ(tries, (QList<qint64>{2'000, 6'000, 12'000, 20'000, 30'000, 40'000}));
    wanted = false;
    alarms.advance(30'000ms);
    drainEvents();
    EXPECT_EQ(tries.size(), 6);
}

// The route pulling the device's microphone shows it reconnects, and starts again 2 s later;
// turned off within those 2 s, it stays off.
TEST(SoundLinks, ALostLinksRouteStartsAgainUnlessTurnedOff) {
    TwoEngines two;
    two.dialable(two.a, two.b, QStringLiteral("aaa"));
    const AudioPoint mic{QStringLiteral("bbb"), QStringLiteral("mic")};
    await(two.a.engine->turn(mic, true));
    ASSERT_EQ(two.a.engine->route(mic).state, AudioState::on);
    for (bool turnOff : {false, true}) {
        two.a.engine->links().live(QStringLiteral("bbb"))->close();
        EXPECT_EQ(two.a.engine->route(mic).state, AudioState::starting);
        EXPECT_EQ(two.a.engine->route(mic).error, QStringLiteral("Reconnecting"));
        const int starts = int(two.a.media.startedThere.size());
        if (turnOff)
            await(two.a.engine->turn(mic, false));
        two.alarms.advance(2'000ms);
        ASSERT_TRUE(runUntil([&] { return turnOff || two.a.engine->route(mic).state == AudioState::on; }));
        EXPECT_EQ(two.a.media.startedThere.size(), turnOff ? starts : starts + 1);
    }
    EXPECT_EQ(two.a.engine->route(mic).state, AudioState::off);
}

TEST(SoundLinks, ADeviceThatLeftWhileHeardFailsItsRoute) {
    TwoEngines two;
    two.dialable(two.a, two.b, QStringLiteral("aaa"));
    const AudioPoint sound{QStringLiteral("bbb"), QStringLiteral("sound")};
    await(two.a.engine->turn(sound, true));
    two.a.engine->links().live(QStringLiteral("bbb"))->close();
    two.a.peers.opener = nullptr;
    two.a.peers.setPeers({});
    EXPECT_EQ(two.a.engine->route(sound).state, AudioState::failed);
    EXPECT_EQ(two.a.engine->route(sound).error, QStringLiteral("the device disconnected"));
}

TEST(SoundLinks, ABrowserPagesLinkIsListedByItsNameOrAsDevice) {
    TwoEngines two;
    two.b.selfName = QString();
    two.a.peers.peers = {{"zed", "zebra", "phone", {}}};
    auto [aEnd, bEnd] = PairedChannel::pair();
    two.a.engine->attach(QStringLiteral("web:7"), aEnd, false);
    two.b.engine->attach(QStringLiteral("aaa"), bEnd, true);
    ASSERT_TRUE(runUntil([&] { return two.a.engine->links().live(QStringLiteral("web:7")) != nullptr; }));
    EXPECT_EQ(two.a.engine->devices(), (QList<AudioPeer>{{"web:7", "Device", "browser", {"speaker", "hush"}},
                                                         {"zed", "zebra", "phone", {}}}));
}

// A reloaded page opens a second socket before this side saw the first die: the page talks on
// the new one, so it replaces the old whichever way this computer's id sorts against the
// browser's, and what ran on the old one ends as on any lost link.
TEST(SoundLinks, ABrowsersNewSocketReplacesItsOldOneWhateverTheIdsSay) {
    for (const QString& selfId : {QStringLiteral("000"), QStringLiteral("zzz")}) {
        SCOPED_TRACE(selfId.toStdString());
        EngineRig rig(selfId);
        const QString key = browserKey(QStringLiteral("7"));
        // What the page says as its socket opens.
        const QString pageHello = QStringLiteral(R"({"type":"hello","v":1,"id":"browser","name":"Browser","has":[]})");
        auto [firstHere, firstPage] = PairedChannel::pair();
        rig.engine->attach(key, firstHere, false, QStringLiteral("Firefox"));
        firstPage->sendText(pageHello);
        ASSERT_TRUE(runUntil([&] { return rig.engine->links().live(key) != nullptr; }));
        const SoundLinks::LinkPtr first = rig.engine->links().live(key);
        rig.media.streams[{first.get(), 3}] = AudioPoint{key, QStringLiteral("mic")};

        auto [secondHere, secondPage] = PairedChannel::pair();
        rig.engine->attach(key, secondHere, false, QStringLiteral("Firefox"));
        secondPage->sendText(pageHello);
        ASSERT_TRUE(runUntil([&] { return rig.engine->links().live(key) != first; }));
        drainEvents();
        EXPECT_TRUE(firstHere->isClosed());
        EXPECT_FALSE(secondHere->isClosed());
        ASSERT_TRUE(rig.engine->links().live(key));
        EXPECT_EQ(rig.engine->links().all().size(), 1);
        EXPECT_TRUE(rig.media.streams.empty());
    }
}
