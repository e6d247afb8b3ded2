/*
 * Checks how PhoneWifi moves a computer onto a phone's network and back, with no real radio and no
 * real waiting. A fake WifiControl answers from fields a test sets and writes down what it was
 * asked, while PhoneWifi's callbacks record its pauses and log lines. The first tests call joinNow
 * and leaveNow directly and compare those records, so the number and order of address questions
 * matter as much as the result. The later ones use the queued join and leave, then HostInfo's
 * method channel, to fix the shapes its callers receive.
 */
#include "host/host_info.h"
#include "host/phone_wifi.h"
#include "host/velk_awake.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

// A computer's Wi-Fi as a script: what it answers and what it was asked.
class FakeWifi : public WifiControl {
public:
    // Empty means a computer with no Wi-Fi interface, and powered false one whose Wi-Fi is
    // switched off; joinNow answers the two with different failures.
    std::optional<Interface> wifi = Interface{QStringLiteral("wlan0"), QStringLiteral("/dev/1"), true};
    // Addresses the interface reports, one per question; the last one repeats.
    QStringList addresses{QStringLiteral("192.168.1.20")};
    // Compared with `scans`, which counts on across joins until a test resets it. With 3, the
    // first two scans answer false and the third true.
    int seenFromAttempt = 1; // the scan finds the network from this attempt on (0: never)
    // Handed back by join as it stands; unset means the join worked.
    std::optional<QString> joinFailure;
    // Questions through defaultWifi, ipv4 and frequencies leave no entry, so an empty list shows
    // that nothing was scanned, joined, disconnected or forgotten.
    QStringList asked;
    int scans = 0;

    std::optional<Interface> defaultWifi() override { return wifi; }
    std::optional<QString> ipv4(const Interface&) override {
        // Takes from the front while more than one entry is left, so a list of a and b answers a,
        // b, b. On an emptied list value(0) gives an empty string instead of reading out of range.
        const QString address = addresses.size() > 1 ? addresses.takeFirst() : addresses.value(0);
        // An empty entry scripts a moment when the interface has no address, as between two
        // networks.
        if (address.isEmpty())
            return std::nullopt;
        return address;
    }
    bool scanFor(const Interface&, const QString& ssid) override {
        asked << QStringLiteral("scan ") + ssid;
        ++scans;
        return seenFromAttempt > 0 && scans >= seenFromAttempt;
    }
    std::optional<QString> join(const Interface& wifi, const QString& ssid, const QString& passphrase) override {
        // The passphrase is written out so that a test can see it arrive whole, spaces included.
        asked << QStringLiteral("join %1 %2 %3").arg(wifi.name, ssid, passphrase);
        return joinFailure;
    }
    void disconnect(const Interface& wifi) override { asked << QStringLiteral("disconnect ") + wifi.name; }
    void forget(const QString& ssid) override { asked << QStringLiteral("forget ") + ssid; }
    // In MHz, handed over in the order and with the repeats a test gives.
    QList<int> radio;
    QList<int> frequencies(const Interface&) override { return radio; }
};

class PhoneWifiTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWifi> fake = std::make_shared<FakeWifi>();
    QList<std::chrono::milliseconds> slept;
    QStringList logged;
    // Declared last, so it is built after the fake and the lists its callbacks write to, and
    // destroyed before them. Recording a pause instead of sleeping lets hundreds of polls finish
    // at once.
    PhoneWifi direct{fake, [this](std::chrono::milliseconds time) { slept << time; },
                     [this](const QString& line) { logged << line; }};
};

TEST_F(PhoneWifiTest, JoiningWaitsForTheNetworkThenForAnAddressOnIt) {
    fake->seenFromAttempt = 3;
    // The first address goes to the check, made before any scan, whether the computer is already
    // on the phone's network. The other three answer the polls after the join: none, the old
    // network's, then one that shares 192.168.49 with the host. The two misses give the two 100 ms
    // pauses below.
    fake->addresses = {QStringLiteral("192.168.1.20"), QStringLiteral(""), QStringLiteral("192.168.1.20"),
                       QStringLiteral("192.168.49.7")};
    const PhoneWifi::Joined joined = direct.joinNow(QStringLiteral("DIRECT-ab"), QStringLiteral("secret pass"),
                                                    QStringLiteral("192.168.49.1"));
    EXPECT_EQ(joined.address, QStringLiteral("192.168.49.7"));
    EXPECT_FALSE(joined.failure);
    EXPECT_EQ(fake->asked, (QStringList{QStringLiteral("scan DIRECT-ab"), QStringLiteral("scan DIRECT-ab"),
                                        QStringLiteral("scan DIRECT-ab"), QStringLiteral("join wlan0 DIRECT-ab secret pass")}));
    // Two pauses between three attempts, then a pause after each poll without the address.
    EXPECT_EQ(slept, (QList<std::chrono::milliseconds>{1500ms, 1500ms, 100ms, 100ms}));
    EXPECT_EQ(logged, (QStringList{QStringLiteral("VelkDirect: DIRECT-ab not seen yet (try 1)"),
                                   QStringLiteral("VelkDirect: DIRECT-ab not seen yet (try 2)"),
                                   QStringLiteral("VelkDirect: on DIRECT-ab as 192.168.49.7")}));
    // The log may name the network and the address, but not the passphrase.
    for (const QString& line : logged)
        EXPECT_FALSE(line.contains(QStringLiteral("secret")));
}

TEST_F(PhoneWifiTest, EachWayAJoinCanFailAnswersItsText) {
    {
        fake->seenFromAttempt = 0;
        EXPECT_EQ(direct.joinNow(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("192.168.49.1")).failure,
                  QStringLiteral("the phone's network never showed up here"));
        EXPECT_EQ(fake->scans, 6);
        // Six attempts have five gaps: the last failed scan is followed by no pause.
        EXPECT_EQ(slept, QList<std::chrono::milliseconds>(5, 1500ms));
    }
    slept.clear();
    fake->seenFromAttempt = 1;
    fake->scans = 0;
    // The blanks in front and the newline behind must be gone from the answered text.
    fake->joinFailure = QStringLiteral("  Secrets were required, but not provided\n");
    EXPECT_EQ(direct.joinNow(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("192.168.49.1")).failure,
              QStringLiteral("Secrets were required, but not provided"));
    fake->joinFailure.reset();
    // Joined, but never an address on the phone's network (a "near" that is no address never matches).
    EXPECT_EQ(direct.joinNow(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("phone.local")).failure,
              QStringLiteral("no address on the phone's network"));
    // The last poll is followed by no pause. The count runs from the clear above, so it also
    // covers the refused join, which must have ended without polling.
    EXPECT_EQ(slept.count(100ms), PhoneWifi::kJoinPolls - 1);
    // Written through the optional, so it has to come before the reset below empties it.
    fake->wifi->powered = false;
    EXPECT_EQ(direct.joinNow(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("192.168.49.1")).failure,
              QStringLiteral("Wi-Fi is off"));
    fake->wifi.reset();
    EXPECT_EQ(direct.joinNow(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("192.168.49.1")).failure,
              QStringLiteral("no Wi-Fi"));
}

TEST_F(PhoneWifiTest, AlreadyOnThePhonesNetworkAnswersAtOnce) {
    // Shares 192.168.49 with the host, so the first address question settles the join and neither
    // a scan nor a join is needed.
    fake->addresses = {QStringLiteral("192.168.49.9")};
    EXPECT_EQ(direct.joinNow(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("192.168.49.1")).address,
              QStringLiteral("192.168.49.9"));
    EXPECT_TRUE(fake->asked.isEmpty());
}

TEST_F(PhoneWifiTest, LeavingForgetsTheNetworkAndWaitsToBeBackOnAnother) {
    fake->addresses = {QStringLiteral("192.168.49.7"), QStringLiteral("192.168.49.7"), QStringLiteral(""),
                       QStringLiteral("10.0.0.5")};
    EXPECT_EQ(direct.leaveNow(QStringLiteral("192.168.49.1"), QStringLiteral("DIRECT-ab")), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(fake->asked, (QStringList{QStringLiteral("forget DIRECT-ab"), QStringLiteral("disconnect wlan0")}));
    EXPECT_EQ(slept, (QList<std::chrono::milliseconds>{100ms, 100ms}));
    EXPECT_EQ(logged.last(), QStringLiteral("VelkDirect: back on Wi-Fi as 10.0.0.5"));

    // No name to forget, and never back: nothing forgotten, no address after 300 polls.
    fake->asked.clear();
    slept.clear();
    // The single address repeats, so each poll still finds the computer on the phone's network
    // until the polls run out.
    fake->addresses = {QStringLiteral("192.168.49.7")};
    EXPECT_EQ(direct.leaveNow(QStringLiteral("192.168.49.1"), QString()), std::nullopt);
    EXPECT_EQ(fake->asked, QStringList{QStringLiteral("disconnect wlan0")});
    EXPECT_EQ(slept.size(), PhoneWifi::kLeavePolls - 1);
}

TEST_F(PhoneWifiTest, SameNetworkComparesTheFirstThreePieces) {
    EXPECT_TRUE(PhoneWifi::sameNetwork(QStringLiteral("192.168.49.7"), QStringLiteral("192.168.49.1")));
    EXPECT_FALSE(PhoneWifi::sameNetwork(QStringLiteral("192.168.48.7"), QStringLiteral("192.168.49.1")));
    // An empty text has no pieces and phone.local only two, so neither can match on three.
    EXPECT_FALSE(PhoneWifi::sameNetwork(QStringLiteral("192.168.49.7"), QStringLiteral("")));
    EXPECT_FALSE(PhoneWifi::sameNetwork(QStringLiteral("192.168.49.7"), QStringLiteral("phone.local")));
    // A doubled dot does not spoil the match: the address still counts as being on 10.0.0.
    EXPECT_TRUE(PhoneWifi::sameNetwork(QStringLiteral("10..0.0.3"), QStringLiteral("10.0.0.1")));
}

TEST_F(PhoneWifiTest, JoinsAndLeavesRunInOrderOffTheCallersThreadAndAnswerOnIt) {
    // The join uses the first two, one for its check and one for its poll, and the leave the other
    // two. If the leave ran first or in between, the addresses would shift and the answers below
    // would differ.
    fake->addresses = {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.49.7"), QStringLiteral("192.168.49.7"),
                       QStringLiteral("192.168.1.20")};
    // Has no lock, which is right only because both answers are delivered on the thread that
    // asked.
    QStringList answers;
    direct.join(QStringLiteral("P"), QStringLiteral("x"), QStringLiteral("192.168.49.1"),
                [&](PhoneWifi::Joined joined) { answers << joined.address.value_or(QStringLiteral("none")); });
    direct.leave(QStringLiteral("192.168.49.1"), std::nullopt,
                 [&](std::optional<QString> address) { answers << address.value_or(QStringLiteral("none")); });
    ASSERT_TRUE(test::runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (QStringList{QStringLiteral("192.168.49.7"), QStringLiteral("192.168.1.20")}));
}

TEST_F(PhoneWifiTest, TheChannelShapesJoinAndLeaveAnswers) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/direct-XXXXXX"));
    QSettings settings(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
    // No bus was opened under this name, so Qt gives an unconnected one and the test does not
    // depend on a D-Bus session.
    SessionInhibitor inhibitor{QDBusConnection(QStringLiteral("none"))};
    VelkAwake awake(settings, inhibitor);
    toolkit::Messenger messenger;
    // Uses the fixture's fake but drops pauses and log lines, so the fixture's own lists stay
    // empty here.
    auto shared = std::make_shared<PhoneWifi>(fake, [](std::chrono::milliseconds) {}, [](const QString&) {});
    HostInfo info(messenger.hostEnd(), awake, SystemFacts(QDBusConnection(QStringLiteral("none")), dir.path()), shared);
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan_background_service"));
    // Folds a failed call into "code/message", so one comparison covers both. A call that succeeds
    // gives "no error", which matches none of the expected texts.
    const auto errorOf = [&](const QVariantMap& arguments) {
        try {
            test::await(channel.call(QStringLiteral("directJoin"), arguments));
        } catch (const toolkit::PlatformException& e) {
            return e.code() + QLatin1Char('/') + e.message();
        }
        return QStringLiteral("no error");
    };

    // The passphrase is left out; the call has to fail before the Wi-Fi is touched.
    EXPECT_EQ(errorOf({{QStringLiteral("ssid"), QStringLiteral("P")}, {QStringLiteral("host"), QStringLiteral("192.168.49.1")}}),
              QStringLiteral("direct/missing network"));
    EXPECT_TRUE(fake->asked.isEmpty());
    const QVariantMap network{{QStringLiteral("ssid"), QStringLiteral("P")}, {QStringLiteral("passphrase"), QStringLiteral("x")},
                              {QStringLiteral("host"), QStringLiteral("192.168.49.1")}};
    fake->joinFailure = QStringLiteral("No network with SSID 'P' found");
    EXPECT_EQ(errorOf(network), QStringLiteral("direct/No network with SSID 'P' found"));
    fake->joinFailure.reset();
    fake->addresses = {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.49.7")};
    EXPECT_EQ(test::await(channel.call(QStringLiteral("directJoin"), network)),
              (QVariantMap{{QStringLiteral("host"), QStringLiteral("192.168.49.7")}}));
    fake->addresses = {QStringLiteral("192.168.1.20")};
    // The answer to a leave is the bare address, not a map as for a join.
    EXPECT_EQ(test::await(channel.call(QStringLiteral("directLeave"), QVariantMap{{QStringLiteral("host"), QStringLiteral("192.168.49.1")}})),
              QStringLiteral("192.168.1.20"));
    fake->wifi.reset();
    // With no interface the answer is null rather than an error, even when the call carries no
    // arguments.
    EXPECT_FALSE(test::await(channel.call(QStringLiteral("directLeave"))).isValid());
}

TEST_F(PhoneWifiTest, TheChannelListIsTheRadiosFiveGigahertzChannelsOnceAndAscending) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/direct-XXXXXX"));
    QSettings settings(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
    SessionInhibitor inhibitor{QDBusConnection(QStringLiteral("none"))};
    VelkAwake awake(settings, inhibitor);
    toolkit::Messenger messenger;
    auto shared = std::make_shared<PhoneWifi>(fake, [](std::chrono::milliseconds) {}, [](const QString&) {});
    HostInfo info(messenger.hostEnd(), awake, SystemFacts(QDBusConnection(QStringLiteral("none")), dir.path()), shared);
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan_background_service"));
    // 2.4 GHz, 6 GHz and a second radio's copy of channel 36 do not count twice or at all.
    fake->radio = {2412, 5745, 5180, 2437, 5500, 5180, 5955, 5825};
    // Of the eight entries 2412, 2437 and 5955 lie outside the band and the second 5180 merges
    // with the first; the four left come out sorted.
    EXPECT_EQ(test::await(channel.call(QStringLiteral("directChannels"))), (QVariantList{5180, 5500, 5745, 5825}));
    fake->radio = {2412, 2462};
    EXPECT_EQ(test::await(channel.call(QStringLiteral("directChannels"))), QVariantList{});
    // The radio list still offers 5180, so the empty answer can only come from the missing
    // interface.
    fake->radio = {5180};
    fake->wifi.reset();
    EXPECT_EQ(test::await(channel.call(QStringLiteral("directChannels"))), QVariantList{});
}

} // namespace
