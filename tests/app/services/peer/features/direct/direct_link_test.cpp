/*
 * Exercises DirectLink, which moves a large transfer onto a Wi-Fi network opened by the phone and
 * later returns to the usual one. A check looks through the peers; for one that fits, the link
 * consults the radio, asks the phone to "open", joins the network it names, sets the direct host
 * and reports its own address with "here". Leaving means "close", leaving the network and a pause
 * for that phone. The fakes record each request, and time is a plain number the tests advance. A
 * move runs on after check() returns, so settled() has to be awaited before its results are read.
 */
#include "app/services/peer/features/direct/direct_link.h"
#include "tests/support/fake_direct_peer.h"

#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::FakeDirectPeer;

constexpr qint64 kMiB = 1024 * 1024;

// Answers from its public fields, which a test sets beforehand, and notes each join and leave.
class FakeRadio : public DirectRadio {
public:
    Task<bool> keepsInternet() override { co_return internet; }
    Task<bool> mayJoin() override { co_return allowed; }
    Task<QList<int>> channels() override {
        if (channelsFail)
            throw std::runtime_error("no list");
        const QList<int> list = frequencies;
        co_return list;
    }
    Task<QString> join(QString ssid, QString passphrase, QString host) override {
        // Noted before the gate and the failure, so joins that never succeed are listed as well.
        joins.append({ssid, passphrase, host});
        if (gate) {
            // The wait is on a copy in this coroutine's frame; completing the member `gate`
            // releases it too.
            const toolkit::Completer<void> wait = *gate;
            co_await wait;
        }
        if (joinFailure)
            throw DirectFailed(*joinFailure);
        const QString mine = address;
        co_return mine;
    }
    Task<void> leave(QString host, std::optional<QString> ssid) override {
        leaves.append({host, ssid.value_or(QStringLiteral("<none>"))});
        co_return;
    }

    bool internet = true;
    bool allowed = true;
    bool channelsFail = false;
    // The phone's network is on 5745 MHz unless a test changes it, so it fits this list; 5500 does
    // not.
    QList<int> frequencies{5180, 5745};
    QString address = QStringLiteral("192.168.49.7");
    std::optional<QString> joinFailure;
    // While set, a join waits for it.
    std::optional<toolkit::Completer<void>> gate;
    QList<QStringList> joins;
    QList<QStringList> leaves;
};

class DirectLinkTest : public ::testing::Test {
protected:
    // The link asks for `peers` through a function at each use, so the list can be filled after
    // the link is built and exchanged between checks.
    DirectLinkTest() {
        DirectLinkOptions options;
        options.nowMs = [this] { return nowMs; };
        options.trace = [this](const QString& line) { traces.append(line); };
        link = std::make_unique<DirectLink>([this] { return peers; }, radio, options);
        peers = {phone};
    }

    // One check, and whatever move it started run to its end.
    void tick(std::chrono::milliseconds advance = DirectLink::kCheckPeriod) {
        // The clock moves first, so the check sees the new time. The default step is 2 s.
        nowMs += advance.count();
        link->check();
        test::await(link->settled());
    }

    // Starts from a settled ride: 300 MiB is above the 200 MiB needed without a cable.
    void ride() {
        phone->left = 300 * kMiB;
        tick();
        ASSERT_EQ(link->current(), phone) << traces.join(QLatin1Char('\n')).toStdString();
    }

    qint64 nowMs = 1'000'000;
    std::shared_ptr<FakeRadio> radio = std::make_shared<FakeRadio>();
    std::shared_ptr<FakeDirectPeer> phone = std::make_shared<FakeDirectPeer>();
    QList<std::shared_ptr<DirectPeer>> peers;
    QStringList traces;
    // Declared last and so destroyed first, while the members its callbacks use still exist.
    std::unique_ptr<DirectLink> link;
};

// `left` is what remains in all and `pulling` the part coming here. Without a cable 200 MiB is
// enough; with one it takes 512 MiB, and the phone must know "stripes". Data going to the phone
// over a cable counts only with "uplanes": the same 600 MiB stays put without that word and moves
// with it.
TEST_F(DirectLinkTest, OnlyABigEnoughTransferWithAPhoneThatFitsStartsAMove) {
    const struct {
        const char* name;
        std::function<void(FakeDirectPeer&)> set;
        bool moves;
    } cases[] = {
        {"199 MiB without a cable", [](FakeDirectPeer& p) { p.left = 199 * kMiB; }, false},
        {"200 MiB without a cable", [](FakeDirectPeer& p) { p.left = 200 * kMiB; }, true},
        {"cable, 512 MiB coming here", [](FakeDirectPeer& p) { p.cable = true; p.left = p.pulling = 512 * kMiB; }, true},
        {"cable, 511 MiB coming here", [](FakeDirectPeer& p) { p.cable = true; p.left = p.pulling = 511 * kMiB; }, false},
        {"cable, 600 MiB going there without lanes up",
         [](FakeDirectPeer& p) { p.cable = true; p.left = 600 * kMiB; }, false},
        {"cable, 600 MiB going there in lanes",
         [](FakeDirectPeer& p) { p.cable = true; p.left = 600 * kMiB; p.words << QStringLiteral("uplanes"); }, true},
        {"cable without stripes",
         [](FakeDirectPeer& p) { p.cable = true; p.left = p.pulling = 900 * kMiB; p.words.remove(QStringLiteral("stripes")); }, false},
        {"not a phone",
         [](FakeDirectPeer& p) { p.left = 900 * kMiB; p.platformWord = QStringLiteral("linux"); }, false},
        {"no direct word", [](FakeDirectPeer& p) { p.left = 900 * kMiB; p.words.clear(); }, false},
        {"closed", [](FakeDirectPeer& p) { p.left = 900 * kMiB; p.isClosed = true; }, false},
        {"already on a direct road",
         [](FakeDirectPeer& p) { p.left = 900 * kMiB; p.directHost = QStringLiteral("10.0.0.1"); }, false},
    };
    for (const auto& c : cases) {
        auto peer = std::make_shared<FakeDirectPeer>();
        c.set(*peer);
        peers = {peer};
        DirectLinkOptions options;
        options.nowMs = [this] { return nowMs; };
        options.trace = [](const QString&) {};
        // A new peer and link for each row, so no ride or pause carries over from the row before.
        DirectLink fresh([this] { return peers; }, radio, options);
        fresh.check();
        test::await(fresh.settled());
        EXPECT_EQ(peer->asked.contains(QStringLiteral("open")), c.moves) << c.name;
        EXPECT_EQ(fresh.current() == peer, c.moves) << c.name;
    }
}

// The order matters: "open" carries the channels this computer can use, the join takes name, pass
// phrase and host from the phone's answer, and "here" can come only afterwards, because it carries
// the address the join returned.
TEST_F(DirectLinkTest, AMoveJoinsTheNetworkRidesItsRoadAndTellsThePhoneWhereThisComputerIs) {
    ride();
    EXPECT_EQ(phone->asked, (QStringList{QStringLiteral("open"), QStringLiteral("here")}));
    EXPECT_EQ(phone->askedWith.first().value(QStringLiteral("frequencies")), (QJsonArray{5180, 5745}));
    EXPECT_EQ(phone->askedWith.last().value(QStringLiteral("host")), QStringLiteral("192.168.49.7"));
    EXPECT_EQ(radio->joins, (QList<QStringList>{{QStringLiteral("DIRECT-ab"), QStringLiteral("eight ch"),
                                                  QStringLiteral("192.168.49.1")}}));
    EXPECT_EQ(phone->directHost, QStringLiteral("192.168.49.1"));
    // The roads wait while the network changes, and are let go once the road is there.
    EXPECT_EQ(phone->holds, QList<std::chrono::milliseconds>{60s});
    EXPECT_EQ(phone->releases, 1);
    EXPECT_EQ(link->ssid(), QStringLiteral("DIRECT-ab"));
    EXPECT_FALSE(link->busy());
    // The pass phrase is handed to the host, never written to a trace.
    EXPECT_FALSE(traces.join(QLatin1Char('\n')).contains(QStringLiteral("eight ch")));
    EXPECT_TRUE(traces.contains(QStringLiteral("joining DIRECT-ab on 5745 MHz (192.168.49.1)")));
    EXPECT_TRUE(traces.contains(QStringLiteral("riding DIRECT-ab, this computer at 192.168.49.7")));
}

// `opened` says whether the phone was asked to open a network and so must be told to close it;
// `joined` whether a join was tried and so must be undone. Internet and permission are checked
// first, so those failures never reach the phone, and they pause it for just 30 s. An unsuitable
// network costs 10 minutes and a hotspot 30. The 2437 MHz row has its own message although that
// channel is also missing from the list, so the band is judged before the list.
TEST_F(DirectLinkTest, AFailedMoveCleansUpTellsWhyAndPausesThePhone) {
    const struct {
        const char* name;
        std::function<void(FakeDirectPeer&, FakeRadio&)> set;
        QString trace;
        std::chrono::milliseconds pause;
        bool opened;
        bool joined;
    } cases[] = {
        {"no internet without the Wi-Fi", [](FakeDirectPeer&, FakeRadio& r) { r.internet = false; },
         QStringLiteral("stays on the usual Wi-Fi: this computer's internet comes over it"), 30s, false, false},
        {"no right to join", [](FakeDirectPeer&, FakeRadio& r) { r.allowed = false; },
         QStringLiteral("no direct road: location"), 30s, false, false},
        {"a 2.4 GHz network",
         [](FakeDirectPeer& p, FakeRadio&) { p.openAnswer[QStringLiteral("frequency")] = 2437; },
         QStringLiteral("no direct road: its network is on 2437 MHz"), 10min, true, false},
        {"a band this computer lacks",
         [](FakeDirectPeer& p, FakeRadio&) { p.openAnswer[QStringLiteral("frequency")] = 5500; },
         QStringLiteral("no direct road: its network is on 5500 MHz, which this computer cannot use"), 10min, true, false},
        {"a five-character pass phrase",
         [](FakeDirectPeer& p, FakeRadio&) { p.openAnswer[QStringLiteral("passphrase")] = QStringLiteral("short"); },
         QStringLiteral("no direct road: no network came"), 10min, true, false},
        {"the phone's hotspot",
         [](FakeDirectPeer& p, FakeRadio&) { p.openAnswer = {{QStringLiteral("error"), QStringLiteral("hotspot")}}; },
         QStringLiteral("no direct road: hotspot"), 30min, true, false},
        {"a join without an address",
         [](FakeDirectPeer&, FakeRadio& r) { r.joinFailure = QStringLiteral("no address on that network"); },
         QStringLiteral("no direct road: no address on that network"), 10min, true, true},
    };
    for (const auto& c : cases) {
        auto peer = std::make_shared<FakeDirectPeer>();
        auto wifi = std::make_shared<FakeRadio>();
        peer->left = 300 * kMiB;
        c.set(*peer, *wifi);
        peers = {peer};
        traces.clear();
        DirectLinkOptions options;
        options.nowMs = [this] { return nowMs; };
        options.trace = [this](const QString& line) { traces.append(line); };
        DirectLink fresh([this] { return peers; }, wifi, options);
        fresh.check();
        test::await(fresh.settled());
        EXPECT_TRUE(traces.contains(c.trace)) << c.name << ": " << traces.join(QLatin1Char('|')).toStdString();
        // The pause counts from the failure: with the clock at 1 000 000 ms, 10 minutes give 1 600
        // 000.
        EXPECT_EQ(fresh.notBeforeMs(*peer), nowMs + c.pause.count()) << c.name;
        EXPECT_EQ(fresh.current(), nullptr) << c.name;
        EXPECT_FALSE(fresh.busy()) << c.name;
        EXPECT_FALSE(peer->directHost) << c.name;
        EXPECT_EQ(peer->asked.contains(QStringLiteral("close")), c.opened) << c.name;
        // A join that went wrong leaves the phone's network again, and the roads are let go.
        EXPECT_EQ(wifi->leaves.size(), c.joined ? 1 : 0) << c.name;
        // Two holds for a failed join, one for the way there and one for the way back, but a
        // single release at the end.
        EXPECT_EQ(peer->holds.size(), c.joined ? 2 : 0) << c.name;
        EXPECT_EQ(peer->releases, c.joined ? 1 : 0) << c.name;
        // Paused: the next check does not try again.
        fresh.check();
        // The clock has not moved since the failure, so the phone is still paused although its 300
        // MiB are waiting.
        EXPECT_FALSE(fresh.busy()) << c.name;
    }
}

TEST_F(DirectLinkTest, AQuietRideEndsAfterFifteenSecondsAndAWantKeepsIt) {
    ride();
    phone->left = 0;
    PeerSession session;
    session.deviceId = QStringLiteral("phone-1");
    // Seven quiet ticks are 14 seconds; a "want" then starts the count again.
    for (int i = 0; i < 7; ++i)
        tick();
    EXPECT_EQ(link->current(), phone);
    EXPECT_EQ(test::await(link->heard(QStringLiteral("t"), session, {{QStringLiteral("action"), QStringLiteral("want")}})),
              (QJsonObject{{QStringLiteral("ok"), true}}));
    // Seven ticks within the want's 15 seconds, then 15 quiet seconds of ticks.
    for (int i = 0; i < 14; ++i)
        tick();
    EXPECT_EQ(link->current(), phone);
    // The want counts as use for 15 s, so the last busy check came 14 s after it. The 14th tick,
    // at 28 s, makes 14 quiet seconds and the ride goes on; this one, at 30 s, makes 16 and ends
    // it.
    tick();
    EXPECT_EQ(link->current(), nullptr);
    EXPECT_EQ(phone->asked.last(), QStringLiteral("close"));
    EXPECT_EQ(phone->limits.last(), 5s);
    EXPECT_EQ(radio->leaves, (QList<QStringList>{{QStringLiteral("192.168.49.1"), QStringLiteral("DIRECT-ab")}}));
    EXPECT_FALSE(phone->directHost);
    // The way back holds the roads for 45 s, against 60 s on the way there.
    EXPECT_EQ(phone->holds.last(), 45s);
    EXPECT_EQ(traces.last(), QStringLiteral("back on the usual Wi-Fi"));
    // The same phone waits a minute before it rides again (the Wi-Fi test follows that through).
    EXPECT_EQ(link->notBeforeMs(*phone), nowMs + 60'000);
}

// Taking away the direct host stands for a road that broke by itself. The computer must still
// leave the phone's network, even though the phone can no longer be told.
TEST_F(DirectLinkTest, ARoadThatWentEndsTheRideAtTheNextCheck) {
    ride();
    phone->directHost.reset();
    tick();
    EXPECT_EQ(link->current(), nullptr);
    // No road to tell the phone on: it is not asked to close.
    EXPECT_EQ(phone->asked.count(QStringLiteral("close")), 0);
    EXPECT_EQ(radio->leaves.size(), 1);
}

TEST_F(DirectLinkTest, ThePhonesWantMovesOnlyAFittingDeviceOfThatSession) {
    PeerSession anonymous;
    const QJsonObject want{{QStringLiteral("action"), QStringLiteral("want")}};
    // An "ok" promises no move. A session without a device id matches no peer, so the want is
    // accepted and nothing follows.
    EXPECT_EQ(test::await(link->heard(QStringLiteral("t"), anonymous, want)), (QJsonObject{{QStringLiteral("ok"), true}}));
    test::await(link->settled());
    EXPECT_TRUE(phone->asked.isEmpty());

    // The first three are real steps, but they go from this computer to the phone. Coming the
    // other way they are answered like the made-up "other".
    for (const char* action : {"open", "here", "close", "other"}) {
        EXPECT_EQ(test::await(link->heard(QStringLiteral("t"), anonymous, {{QStringLiteral("action"), QLatin1String(action)}})),
                  (QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown")}}))
            << action;
    }

    PeerSession other;
    other.deviceId = QStringLiteral("phone-2");
    test::await(link->heard(QStringLiteral("t"), other, want));
    test::await(link->settled());
    EXPECT_TRUE(phone->asked.isEmpty());

    // No transfer is needed when the phone asks itself.
    PeerSession mine;
    mine.deviceId = QStringLiteral("phone-1");
    test::await(link->heard(QStringLiteral("t"), mine, want));
    test::await(link->settled());
    EXPECT_EQ(link->current(), phone);
}

// Being switched off has to hold on each way into a move: start(), a check with 900 MiB waiting,
// and a want from a phone that fits.
TEST_F(DirectLinkTest, AnOffLinkRefusesWantsAndNeverMoves) {
    DirectLinkOptions options;
    options.enabled = false;
    options.nowMs = [this] { return nowMs; };
    DirectLink off([this] { return peers; }, radio, options);
    phone->left = 900 * kMiB;
    off.start();
    off.check();
    PeerSession mine;
    mine.deviceId = QStringLiteral("phone-1");
    EXPECT_EQ(test::await(off.heard(QStringLiteral("t"), mine, {{QStringLiteral("action"), QStringLiteral("want")}})),
              (QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown")}}));
    EXPECT_FALSE(off.busy());
    EXPECT_TRUE(phone->asked.isEmpty());
}

TEST_F(DirectLinkTest, DroppingTheLinkDuringAMoveLetsTheMoveFinish) {
    phone->left = 300 * kMiB;
    // Set before the check, so that the move stops inside join() and the link is dropped halfway.
    radio->gate = toolkit::Completer<void>();
    link->check();
    EXPECT_TRUE(link->busy());
    link.reset();
    // Resumes the move within this call, which is why the results can be read below without
    // waiting. From here on the move must not touch the destroyed link.
    radio->gate->complete();
    // The move ran on the shared state: the road is there and the phone heard where this computer is.
    EXPECT_EQ(phone->directHost, QStringLiteral("192.168.49.1"));
    EXPECT_EQ(phone->asked.last(), QStringLiteral("here"));
}

} // namespace
} // namespace parvolan
