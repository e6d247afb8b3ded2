/*
 * Exercises the discovery protocol in two layers: first the datagram format and the address
 * helpers as pure functions, then running PeerDiscovery objects that exchange real UDP datagrams
 * over loopback. Hand-built JSON goes through PeerBeacon::decode and is compared with beacons the
 * helpers build for the same device number. The service tests share a fixture that supplies free
 * ports and two clocks moved by hand, and they run the tick themselves, so expiry and publishing
 * don't depend on real seconds. They rely on loopback delivering datagrams in the order sent: a
 * last datagram, once heard, proves that the earlier ones were read.
 */
#include "app/services/peer/discovery/peer_beacon.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "tests/support/test_env.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Lower-case hex padded with zeros to 32 digits, so idOf(10) is 31 zeros and an "a". Different
// non-negative numbers give different ids, which lets tests name devices by number.
QString idOf(int n) {
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// Padding with "f" instead of zeros puts letters in the fingerprint of small numbers too, so
// toUpper() changes the text. The upper-case fingerprint cases depend on that.
QString fingerprintOf(int n) {
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('f'));
}

// The port follows the number, so device 1 announces 40001 and a test can tell whose port was
// stored.
PeerBeacon beaconOf(int n, const QString& name) {
    return PeerBeacon{idOf(n), name, fingerprintOf(n), 40000 + n, QStringLiteral("linux"), {QStringLiteral("inbox")}};
}

// ---- The datagram -------------------------------------------------------------------------

// The device the datagram table speaks for; its id has letters, so case matters.
constexpr int kAnn = 0xab7;

// A greeting's members as raw JSON text, in order; a case changes, removes or adds some.
using Members = std::vector<std::pair<QByteArray, std::optional<QByteArray>>>;

// Starts from a complete greeting and applies the changes in order. A known key is replaced where
// it stands or, with nullopt, removed; a new key goes to the end. The order matters to the cases
// that write a key twice.
QByteArray datagramWith(const Members& changes) {
    Members members = {{"w", "\"parvolan-peer\""},
                       {"v", "1"},
                       {"id", '"' + idOf(kAnn).toLatin1() + '"'},
                       {"n", "\"Ann\""},
                       {"fp", '"' + fingerprintOf(kAnn).toLatin1() + '"'},
                       {"p", "45678"}};
    for (const auto& [key, value] : changes) {
        const auto at = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        // A nullopt for a key that isn't in the list is still appended here; the writing loop
        // below then skips it, so it has no effect.
        if (at == members.end())
            members.emplace_back(key, value);
        else if (value)
            at->second = value;
        else
            members.erase(at);
    }
    QByteArray text = "{";
    for (const auto& [key, value] : members) {
        if (!value)
            continue;
        // Size 1 means that only the opening brace is written, so the comma goes before each
        // member but the first, even when the leading members were removed.
        if (text.size() > 1)
            text += ',';
        text += '"' + key + "\":" + *value;
    }
    return text + '}';
}

// The same greeting padded with an unread member to exactly `size` bytes.
QByteArray datagramOfSize(qsizetype size) {
    // Measuring with an empty "x" counts the key, quotes and comma, so the padding is just the
    // difference. The bare text is 166 bytes, so a size of 1024 needs 858 filler characters. The
    // size must not be below the bare length.
    const QByteArray bare = datagramWith({{"x", "\"\""}});
    return datagramWith({{"x", '"' + QByteArray(size - bare.size(), 'x') + '"'}});
}

// The counterpart of datagramWith({}): what decoding the default greeting must give. Platform and
// features stay empty because that greeting has no "pl" or "f". A case that expects a difference
// passes a function that edits just that field.
PeerBeacon decodedAnn(const std::function<void(PeerBeacon&)>& change = {}) {
    PeerBeacon beacon{idOf(kAnn), QStringLiteral("Ann"), fingerprintOf(kAnn), 45678, std::nullopt, {}};
    if (change)
        change(beacon);
    return beacon;
}

// Builds a JSON list of distinct strings: words(2) gives ["w0","w1"]. The numbering shows which
// entries survive when the decoder cuts a long list.
QByteArray words(int count) {
    QByteArray list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? ",\"w" : "\"w") + QByteArray::number(i) + '"';
    return list + ']';
}

// Table test of the decoder's two kinds of strictness. A wrong word, id, name, fingerprint or port
// rejects the whole datagram (nullopt), while a bad platform or feature is only left out and the
// greeting still counts.
TEST(PeerBeaconTest, DecodesOnlyWhatTheFormatAllows) {
    struct Case {
        const char* label;
        QByteArray datagram;
        std::optional<PeerBeacon> expected;
    };
    const QByteArray name80 = '"' + QByteArray(80, 'n') + '"';
    // The first 16 entries of words(20), w0 to w15, in order. The decoder must keep the front of
    // an overlong feature list instead of rejecting the greeting.
    const QStringList sixteen = [] {
        QStringList list;
        for (int i = 0; i < 16; ++i)
            list.append(QStringLiteral("w%1").arg(i));
        return list;
    }();
    // Some rows turn on detail. The id with a newline still has 32 characters, so length alone
    // can't reject it. The 81-character name shows that the limit applies before trimming.
    // Replacing "x" by "p" after building is how a key gets written twice, and the last one
    // decides. The nested "p":1.5 stands later in the text than the real port and must not count.
    // A port must be written as a whole number, so 45678.0 fails though its value is whole. Only a
    // literal true makes a goodbye; 1 leaves a greeting that needs its name.
    const std::vector<Case> cases = {
        {"a plain greeting", datagramWith({}), decodedAnn()},
        {"version 2", datagramWith({{"v", "2"}}), decodedAnn()},
        {"no version", datagramWith({{"v", std::nullopt}}), decodedAnn()},
        {"another word", datagramWith({{"w", "\"parvolan-peers\""}}), std::nullopt},
        {"no word", datagramWith({{"w", std::nullopt}}), std::nullopt},
        {"upper-case id", datagramWith({{"id", '"' + idOf(kAnn).toUpper().toLatin1() + '"'}}), std::nullopt},
        {"short id", datagramWith({{"id", '"' + idOf(kAnn).mid(1).toLatin1() + '"'}}), std::nullopt},
        {"id with a newline", datagramWith({{"id", '"' + idOf(kAnn).mid(1).toLatin1() + "\\n\""}}), std::nullopt},
        {"upper-case fingerprint", datagramWith({{"fp", '"' + fingerprintOf(kAnn).toUpper().toLatin1() + '"'}}),
         std::nullopt},
        {"name of 80", datagramWith({{"n", name80}}), decodedAnn([](PeerBeacon& b) { b.name = QString(80, 'n'); })},
        {"name of 81 that trims to 80", datagramWith({{"n", "\" " + QByteArray(80, 'n') + '"'}}), std::nullopt},
        {"name trimmed", datagramWith({{"n", "\"  Ann \""}}), decodedAnn()},
        {"blank name", datagramWith({{"n", "\"  \""}}), std::nullopt},
        {"name with a tab", datagramWith({{"n", "\"A\\tnn\""}}), std::nullopt},
        {"name with NUL", datagramWith({{"n", "\"A\\u0000nn\""}}), std::nullopt},
        {"name with DEL", datagramWith({{"n", "\"A\x7fnn\""}}), std::nullopt},
        {"name with a bidi override", datagramWith({{"n", "\"\xe2\x80\xaegpj.exe\""}}),
         decodedAnn([](PeerBeacon& b) { b.name = QStringLiteral("\u202egpj.exe"); })},
        {"name a number", datagramWith({{"n", "5"}}), std::nullopt},
        {"port with a fraction", datagramWith({{"p", "45678.0"}}), std::nullopt},
        {"port with an exponent", datagramWith({{"p", "4.5678e4"}}), std::nullopt},
        {"port a string", datagramWith({{"p", "\"45678\""}}), std::nullopt},
        {"port 0", datagramWith({{"p", "0"}}), std::nullopt},
        {"port 65536", datagramWith({{"p", "65536"}}), std::nullopt},
        {"port 65535", datagramWith({{"p", "65535"}}), decodedAnn([](PeerBeacon& b) { b.port = 65535; })},
        {"port 1 after a nested p", datagramWith({{"x", "{\"p\":1.5,\"q\":[\"p\",2.5]}"}, {"p", "1"}}),
         decodedAnn([](PeerBeacon& b) { b.port = 1; })},
        {"port written twice, the last whole", datagramWith({{"p", "45678.0"}, {"x", "45678"}}).replace("\"x\"", "\"p\""),
         decodedAnn()},
        {"port written twice, the last with a fraction", datagramWith({{"x", "45678.0"}}).replace("\"x\"", "\"p\""),
         std::nullopt},
        {"escaped key p with a fraction", datagramWith({{"p", std::nullopt}, {"\\u0070", "45678.0"}}), std::nullopt},
        {"platform", datagramWith({{"pl", "\"linux\""}}),
         decodedAnn([](PeerBeacon& b) { b.platform = QStringLiteral("linux"); })},
        {"platform not lower-case", datagramWith({{"pl", "\"MacOS\""}}), decodedAnn()},
        {"platform with a newline", datagramWith({{"pl", "\"linux\\n\""}}), decodedAnn()},
        {"platform of 17 letters", datagramWith({{"pl", "\"abcdefghijklmnopq\""}}), decodedAnn()},
        {"features, the bad ones left out", datagramWith({{"f", "[\"a\",\"B\",3,\"c\",\"d\\n\"]"}}),
         decodedAnn([](PeerBeacon& b) { b.features = {QStringLiteral("a"), QStringLiteral("c")}; })},
        {"20 features", datagramWith({{"f", words(20)}}), decodedAnn([&](PeerBeacon& b) { b.features = sixteen; })},
        {"features not a list", datagramWith({{"f", "\"x\""}}), decodedAnn()},
        {"goodbye", datagramWith({{"n", std::nullopt}, {"fp", std::nullopt}, {"p", std::nullopt}, {"bye", "true"}}),
         PeerBeacon::goodbye(idOf(kAnn))},
        {"goodbye with a bad id", datagramWith({{"id", "\"x\""}, {"bye", "true"}}), std::nullopt},
        {"goodbye of another word", datagramWith({{"w", "\"other\""}, {"bye", "true"}}), std::nullopt},
        {"bye 1 is a greeting", datagramWith({{"bye", "1"}}), decodedAnn()},
        {"bye 1 without a name", datagramWith({{"n", std::nullopt}, {"bye", "1"}}), std::nullopt},
        {"1,024 bytes", datagramOfSize(1024), decodedAnn()},
        {"1,025 bytes", datagramOfSize(1025), std::nullopt},
        {"not JSON", "{\"w\":", std::nullopt},
        {"a list", "[" + datagramWith({}) + "]", std::nullopt},
        {"invalid UTF-8", datagramWith({{"n", "\"A\xffnn\""}}), std::nullopt},
        {"an encoded surrogate", datagramWith({{"n", "\"A\xed\xa0\x80nn\""}}), std::nullopt},
        {"an overlong slash", datagramWith({{"n", "\"A\xc0\xafnn\""}}), std::nullopt},
    };
    // EXPECT keeps the loop going after a mismatch, so one run reports every failing row by its
    // label and text.
    for (const Case& c : cases)
        EXPECT_EQ(PeerBeacon::decode(c.datagram), c.expected) << c.label << ": " << c.datagram.constData();
}

// Compares exact bytes, so key order, escaping and left-out members are all part of the contract,
// not just what a JSON parser would consider equal.
TEST(PeerBeaconTest, EncodesItsKeysInOrderAndReadsBackTheSame) {
    const PeerBeacon full{idOf(1), QStringLiteral("Ann's \"laptop\" \u00e9"), fingerprintOf(1), 45678,
                          QStringLiteral("linux"), {QStringLiteral("inbox"), QStringLiteral("cast")}};
    EXPECT_EQ(full.encode(), "{\"w\":\"parvolan-peer\",\"v\":1,\"id\":\"" + idOf(1).toLatin1() +
                                 "\",\"n\":\"Ann's \\\"laptop\\\" \xc3\xa9\",\"fp\":\"" + fingerprintOf(1).toLatin1() +
                                 "\",\"p\":45678,\"pl\":\"linux\",\"f\":[\"inbox\",\"cast\"]}");
    // A goodbye carries only the word, version, id and the bye flag, although the beacon has every
    // field filled.
    EXPECT_EQ(full.encode(true), "{\"w\":\"parvolan-peer\",\"v\":1,\"id\":\"" + idOf(1).toLatin1() + "\",\"bye\":true}");
    const PeerBeacon bare{idOf(2), QStringLiteral("B"), fingerprintOf(2), 1, std::nullopt, {}};
    // Without a platform or features, "pl" and "f" are left out entirely instead of being written
    // as null or an empty list.
    EXPECT_EQ(bare.encode(), "{\"w\":\"parvolan-peer\",\"v\":1,\"id\":\"" + idOf(2).toLatin1() + "\",\"n\":\"B\",\"fp\":\"" +
                                 fingerprintOf(2).toLatin1() + "\",\"p\":1}");

    // This local list hides the words() helper for the rest of the test.
    const QStringList words{QStringLiteral("inbox"), QStringLiteral("relay")};
    const PeerBeacon own = PeerBeacon::ofThisDevice(idOf(3), QStringLiteral("Desk"), fingerprintOf(3), 45678, words);
    EXPECT_EQ(own.platform, std::optional<QString>(QStringLiteral("linux")));
    EXPECT_EQ(own.features, words);
    for (const PeerBeacon& beacon : {full, bare, own})
        EXPECT_EQ(PeerBeacon::decode(beacon.encode()), beacon) << beacon.encode().constData();
    // Name, fingerprint and port are lost on the way, so the result equals a goodbye built from
    // the id alone, not the full beacon.
    EXPECT_EQ(PeerBeacon::decode(full.encode(true)), PeerBeacon::goodbye(idOf(1)));
}

// Equality has to ignore lastSeen because each repeated beacon moves it; otherwise a device that
// merely stays present would look changed every time. The hash must leave it out too, since equal
// values need equal hashes.
TEST(PeerBeaconTest, NearbyPeersAreEqualWhateverTheirLastSeen) {
    const NearbyPeer a{idOf(1), QStringLiteral("A"), fingerprintOf(1), QStringLiteral("10.0.0.2"), 45678,
                       QDateTime::fromMSecsSinceEpoch(1000), false, QStringLiteral("linux"), {QStringLiteral("inbox")}};
    NearbyPeer later = a;
    later.lastSeen = QDateTime::fromMSecsSinceEpoch(9000);
    EXPECT_EQ(a, later);
    EXPECT_EQ(qHash(a), qHash(later));
    // The original has a platform and a feature set, so clearing the one and adding to the other
    // are real changes. Each edit starts from a fresh copy, so a field missing from the comparison
    // fails by itself.
    const std::vector<std::function<void(NearbyPeer&)>> changes = {
        [](NearbyPeer& p) { p.name = QStringLiteral("B"); },
        [](NearbyPeer& p) { p.address = QStringLiteral("10.0.0.3"); },
        [](NearbyPeer& p) { p.port = 1; },
        [](NearbyPeer& p) { p.cabled = true; },
        [](NearbyPeer& p) { p.platform.reset(); },
        [](NearbyPeer& p) { p.features.append(QStringLiteral("cast")); },
    };
    for (const auto& change : changes) {
        NearbyPeer other = a;
        change(other);
        EXPECT_NE(a, other);
    }
}

// Both helpers take their address lists as arguments, so the rules can be checked without
// depending on the machine's own network interfaces.
TEST(PeerBeaconTest, TargetsEveryLocalSlash24AndOnlyReachableExtras) {
    const auto hosts = [](std::initializer_list<const char*> texts) {
        QList<QHostAddress> list;
        for (const char* text : texts)
            list.append(QHostAddress(QString::fromLatin1(text)));
        return list;
    };
    EXPECT_EQ(PeerDiscovery::broadcastTargetsOf(
                  hosts({"192.168.1.20", "10.0.8.5", "192.168.1.30", "169.254.3.4", "127.0.0.1", "fe80::1"})),
              hosts({"255.255.255.255", "192.168.1.255", "10.0.8.255"}));
    EXPECT_EQ(PeerDiscovery::broadcastTargetsOf({}), hosts({"255.255.255.255"}));
    EXPECT_EQ(PeerDiscovery::reachableOf(hosts({"10.0.8.9", "192.168.2.1", "::1", "10.0.8.1"}), hosts({"10.0.8.5"})),
              hosts({"10.0.8.9", "10.0.8.1"}));
    EXPECT_EQ(PeerDiscovery::reachableOf(hosts({"10.0.8.9"}), {}), hosts({}));
}

// ---- The service on loopback --------------------------------------------------------------

// Collects the datagrams sent to one port, with the address each was sent to.
class Listener {
public:
    // Binding to any IPv4 address lets one socket hear datagrams for the whole 127.x.x.x range, so
    // tests can use different loopback addresses as different targets. The callback holds a
    // pointer to this object, which must therefore stay where it was built.
    explicit Listener(quint16 port) {
        m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            // One readyRead can stand for several datagrams, and Qt doesn't signal again while one
            // is left unread, so the queue has to be emptied each time.
            while (m_socket.hasPendingDatagrams())
                received.append(m_socket.receiveDatagram());
        });
    }
    // Looks through everything collected so far, not only new arrivals. A test that waits for the
    // same content twice must empty the received list in between.
    bool waitFor(const std::function<bool(const QNetworkDatagram&)>& wanted) {
        return runUntil([&] { return std::any_of(received.cbegin(), received.cend(), wanted); });
    }
    QList<QByteArray> sentTo(const QString& address) const {
        QList<QByteArray> data;
        for (const QNetworkDatagram& datagram : received) {
            if (datagram.destinationAddress() == QHostAddress(address))
                data.append(datagram.data());
        }
        return data;
    }
    QList<QNetworkDatagram> received;

private:
    QUdpSocket m_socket;
};

class PeerDiscoveryTest : public ::testing::Test {
protected:
    // Ports no one uses, all different: the probes hold theirs until every one is chosen.
    static std::array<quint16, 3> freePorts() {
        std::array<QUdpSocket, 3> probes;
        std::array<quint16, 3> ports{};
        for (std::size_t i = 0; i < probes.size(); ++i) {
            // Port 0 lets the system choose. Holding each probe open while the next one binds is
            // what makes the three numbers differ; all are released on return so that the tests
            // can bind them.
            probes[i].bind(QHostAddress::AnyIPv4, 0);
            ports[i] = probes[i].localPort();
        }
        return ports;
    }

    // Both clocks read the fixture's fields at each call, so a test moves time just by assigning
    // m_now or m_micros. With no interface addresses by default, extra targets are never reachable
    // unless a test replaces that function.
    PeerDiscoveryOptions options(quint16 port, quint16 targetPort, QList<QHostAddress> targets = {}) {
        PeerDiscoveryOptions o;
        o.port = port;
        o.targetPort = targetPort;
        o.broadcastTargets = [targets] { return targets; };
        o.interfaceAddresses = [] { return QList<QHostAddress>{}; };
        o.now = [this] { return m_now; };
        o.monotonicMicros = [this] { return m_micros; };
        // The tests run the tick themselves.
        o.greetingPeriod = std::chrono::hours(1);
        return o;
    }

    // A beacon from another device, sent from one of the loopback addresses.
    static void sendFrom(const QString& source, quint16 port, const QByteArray& datagram) {
        QUdpSocket socket;
        ASSERT_TRUE(socket.bind(QHostAddress(source), 0)) << source.toStdString();
        ASSERT_EQ(socket.writeDatagram(datagram, QHostAddress::LocalHost, port), datagram.size());
    }

    // Searches the published list, so a device whose change is still waiting for the publish gap
    // isn't seen here in its new state.
    static std::optional<NearbyPeer> find(const PeerDiscovery& discovery, int n) {
        for (const NearbyPeer& peer : discovery.peers()) {
            if (peer.id == idOf(n))
                return peer;
        }
        return std::nullopt;
    }
    static bool named(const PeerDiscovery& discovery, int n, const QString& name) {
        const auto peer = find(discovery, n);
        return peer && peer->name == name;
    }

    // A hidden device that has heard device 1 under `name`; m_changes counts its publishes.
    std::unique_ptr<PeerDiscovery> hearingOne(const QString& name, PeerDiscoveryOptions o) {
        // The counter is connected before the start, so the first publish is included and callers
        // begin from a count of 1. The own id is 99, which keeps device 1 from being taken for the
        // device itself.
        auto discovery = std::make_unique<PeerDiscovery>(std::move(o));
        QObject::connect(discovery.get(), &PeerDiscovery::peersChanged, [this] { ++m_changes; });
        discovery->start(std::nullopt, idOf(99));
        sendFrom(QStringLiteral("127.0.0.1"), m_port, beaconOf(1, name).encode());
        // EXPECT is needed here because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(runUntil([&] { return find(*discovery, 1).has_value(); }));
        return discovery;
    }
    // Sends one beacon per name without running the event loop in between, so the device finds
    // them queued together.
    void sendAs(int n, std::initializer_list<const char*> names) {
        for (const char* name : names)
            sendFrom(QStringLiteral("127.0.0.1"), m_port, beaconOf(n, QString::fromLatin1(name)).encode());
    }

    int m_changes = 0;
    // Wall clock for lastSeen and for dropping silent devices. It is separate from m_micros, which
    // spaces publishing, so a test can move one while the other stands still.
    QDateTime m_now = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
    qint64 m_micros = 0;
    // Must stay declared before the three ports below, because members are initialised in
    // declaration order and those read from this array.
    const std::array<quint16, 3> m_ports = freePorts();
    const quint16 m_port = m_ports[0];       // where the device under test listens
    const quint16 m_targetPort = m_ports[1]; // where it sends
    const quint16 m_otherPort = m_ports[2];
};

TEST_F(PeerDiscoveryTest, TwoDevicesHearEachOtherAndAGoodbyeRemovesOneAtOnce) {
    PeerDiscovery a(options(m_otherPort, m_port, {QHostAddress::LocalHost}));
    PeerDiscovery b(options(m_port, m_otherPort, {QHostAddress::LocalHost}));
    // The order matters: the first greeting goes to a port where nothing listens yet, so b can
    // learn of a only through a's answer.
    a.start(beaconOf(1, QStringLiteral("Ann")), idOf(1));
    b.start(beaconOf(2, QStringLiteral("Bob")), idOf(2));
    // A greeted before B listened; B's greeting makes A answer it directly.
    ASSERT_TRUE(runUntil([&] { return find(a, 2) && find(b, 1); }));

    // The address comes from the datagram's sender, as the beacon has no address field, and port
    // 40001 is the announced one, not the UDP source port.
    const NearbyPeer heard = *find(b, 1);
    EXPECT_EQ(heard, (NearbyPeer{idOf(1), QStringLiteral("Ann"), fingerprintOf(1), QStringLiteral("127.0.0.1"), 40001,
                                 m_now, false, QStringLiteral("linux"), {QStringLiteral("inbox")}}));
    // Needs its own check because the comparison above ignores lastSeen.
    EXPECT_EQ(heard.lastSeen, m_now);
    EXPECT_EQ(b.onNetwork(), b.peers());
    EXPECT_EQ(a.peers().size(), 1);

    a.stop();
    EXPECT_FALSE(a.hasSocket());
    EXPECT_TRUE(a.peers().isEmpty());
    // The clock hasn't moved and no tick runs, so silence can't empty this list; only the goodbye
    // sent by a.stop() can.
    ASSERT_TRUE(runUntil([&] { return b.peers().isEmpty(); }));
    b.stop();
}

TEST_F(PeerDiscoveryTest, SilenceRemovesADeviceBetweenSevenAndNineSecondsAfterItsLastBeacon) {
    PeerDiscovery discovery(options(m_port, m_targetPort));
    discovery.start(std::nullopt, idOf(99));
    const QDateTime start = m_now;
    sendFrom(QStringLiteral("127.0.0.1"), m_port, beaconOf(1, QStringLiteral("Quiet")).encode());
    sendFrom(QStringLiteral("127.0.0.2"), m_port, beaconOf(2, QStringLiteral("Chatty")).encode());
    ASSERT_TRUE(runUntil([&] { return find(discovery, 1) && find(discovery, 2); }));

    // Ticks every two seconds; the chatty device beacons again at five seconds.
    for (int second : {1, 3, 5, 7}) {
        // The clock moves before the beacon is sent and read, so the chatty device's lastSeen
        // becomes five seconds. The changed name lets the test see that this second beacon was
        // taken in before the tick runs.
        m_now = start.addSecs(second);
        if (second == 5) {
            sendFrom(QStringLiteral("127.0.0.2"), m_port, beaconOf(2, QStringLiteral("Still chatty")).encode());
            ASSERT_TRUE(runUntil([&] { return named(discovery, 2, QStringLiteral("Still chatty")); }));
        }
        discovery.tick();
        EXPECT_TRUE(find(discovery, 1)) << second;
    }
    // The limit is exclusive: 7,000 ms of silence was still accepted in the last loop round, and
    // 7,001 ms is not. The chatty device has then been silent for only 2,001 ms and stays.
    m_now = start.addMSecs(7001);
    discovery.tick();
    EXPECT_FALSE(find(discovery, 1));
    EXPECT_TRUE(find(discovery, 2));
    discovery.stop();
}

TEST_F(PeerDiscoveryTest, DropsWhatItCannotTrustAndItsOwnBeacon) {
    PeerDiscovery discovery(options(m_port, m_targetPort));
    discovery.start(std::nullopt, idOf(99));
    const QByteArray valid = beaconOf(1, QStringLiteral("Ann")).encode();
    QByteArray foreign = valid;
    foreign.replace("parvolan-peer", "parvolan-peek");
    // Drops the closing brace and adds a long member before closing again, so the text is still
    // valid JSON and can fail only on its size.
    const QByteArray oversized = valid.left(valid.size() - 1) + ",\"x\":\"" + QByteArray(1025, 'x') + "\"}";
    QByteArray exactly1025 = datagramOfSize(1025);
    // Gives the 1,025-byte datagram its own id. With the shared one, accepting it would look the
    // same as accepting the 1,024-byte datagram sent last. Both ids have 32 characters, so the
    // size stays exact.
    exactly1025.replace(idOf(kAnn).toLatin1(), idOf(3).toLatin1());
    for (const QByteArray& bad : {QByteArray("{\"w\":"), QByteArray("[]"), foreign, oversized, exactly1025,
                                  beaconOf(99, QStringLiteral("Me")).encode(), QByteArray("\xff\xfe")})
        sendFrom(QStringLiteral("127.0.0.1"), m_port, bad);
    // Sent last, so once it is heard every datagram before it has been read.
    sendFrom(QStringLiteral("127.0.0.1"), m_port, datagramOfSize(1024));
    ASSERT_TRUE(runUntil([&] { return find(discovery, kAnn).has_value(); }));
    EXPECT_EQ(discovery.peers().size(), 1);
    discovery.stop();
}

TEST_F(PeerDiscoveryTest, BoundsNewDevicesPerAddressAndInTotal) {
    PeerDiscovery discovery(options(m_port, m_targetPort));
    discovery.start(std::nullopt, idOf(999));
    const auto source = [](int host) { return QStringLiteral("127.0.0.%1").arg(host); };
    // Sixteen addresses with four devices each fill the list to 64. The ids run from 10 to 163
    // without a clash, as host * 10 + i has i below 4.
    for (int host = 1; host <= 16; ++host) {
        for (int i = 0; i < 4; ++i)
            sendFrom(source(host), m_port, beaconOf(host * 10 + i, QStringLiteral("D")).encode());
        // Sent while only four devices are known, so the limit per address is the only one that
        // can refuse it. Device 501 later comes from an unused address, so there only the total
        // can.
        if (host == 1)
            sendFrom(source(1), m_port, beaconOf(500, QStringLiteral("Fifth on one address")).encode());
    }
    sendFrom(source(17), m_port, beaconOf(501, QStringLiteral("Sixty-fifth")).encode());
    // A device already heard is always taken, even changed and from another address.
    sendFrom(source(17), m_port, beaconOf(10, QStringLiteral("Renamed")).encode());
    // The rename was sent last, so once it shows, the two refused beacons have been read as well
    // and their absence means something.
    ASSERT_TRUE(runUntil([&] { return named(discovery, 10, QStringLiteral("Renamed")); }));
    EXPECT_EQ(discovery.peers().size(), 64);
    EXPECT_FALSE(find(discovery, 500));
    EXPECT_FALSE(find(discovery, 501));

    // A goodbye frees a place.
    sendFrom(source(2), m_port, beaconOf(20, {}).encode(true));
    sendFrom(source(17), m_port, beaconOf(501, QStringLiteral("Sixty-fifth")).encode());
    ASSERT_TRUE(runUntil([&] { return find(discovery, 501).has_value(); }));
    EXPECT_FALSE(find(discovery, 20));
    // One left and one came in, so the count is 64 again; device 501 got in just because the
    // goodbye was handled first.
    EXPECT_EQ(discovery.peers().size(), 64);
    discovery.stop();
}

TEST_F(PeerDiscoveryTest, AnswersNewDevicesDirectlyAtMostSixteenAddressesPerTick) {
    // Created before the device starts, so the very first greeting is caught. Answers arrive here
    // because they go to the target port, not to the port a beacon was sent from.
    Listener listener(m_targetPort);
    const QString marker = QStringLiteral("127.0.0.100");
    PeerDiscovery discovery(options(m_port, m_targetPort, {QHostAddress(marker)}));
    const PeerBeacon own = beaconOf(99, QStringLiteral("Me"));
    discovery.start(own, own.id);
    // Forty new devices from twenty addresses stay within both list limits, so only the limit on
    // answers comes into play. Two per address show that answers are counted by address, not by
    // device.
    for (int host = 1; host <= 20; ++host) {
        const QString from = QStringLiteral("127.0.0.%1").arg(host);
        sendFrom(from, m_port, beaconOf(host, QStringLiteral("D")).encode());
        sendFrom(from, m_port, beaconOf(100 + host, QStringLiteral("D")).encode());
    }
    ASSERT_TRUE(runUntil([&] { return discovery.peers().size() == 40; }));
    // A greeting sent now arrives after every answer already sent.
    discovery.update(own);
    // The marker address gets the greeting from start() and the one from update(), hence two.
    ASSERT_TRUE(runUntil([&] { return listener.sentTo(marker).size() == 2; }));
    QSet<QString> answered;
    for (const QNetworkDatagram& datagram : listener.received) {
        EXPECT_EQ(datagram.data(), own.encode());
        if (datagram.destinationAddress() != QHostAddress(marker))
            answered.insert(datagram.destinationAddress().toString());
    }
    EXPECT_EQ(answered.size(), 16);
    // The set above hides repeats, so the total is checked too: 16 answers and 2 greetings leave
    // no room for a second answer to one address.
    EXPECT_EQ(listener.received.size(), 16 + 2);

    // The next tick answers again.
    discovery.tick();
    sendFrom(QStringLiteral("127.0.0.21"), m_port, beaconOf(21, QStringLiteral("D")).encode());
    EXPECT_TRUE(listener.waitFor([](const QNetworkDatagram& d) {
        return d.destinationAddress() == QHostAddress(QStringLiteral("127.0.0.21"));
    }));
    discovery.stop();
}

TEST_F(PeerDiscoveryTest, GathersABurstOfChangesIntoOnePublish) {
    const auto discovery = hearingOne(QStringLiteral("Ann"), options(m_port, m_targetPort));
    ASSERT_EQ(m_changes, 1);
    // The clock that spaces publishing stands still, so the changes wait out the gap together
    // and only the last is shown.
    sendAs(1, {"Anne", "Annie"});
    ASSERT_TRUE(runUntil([&] { return named(*discovery, 1, QStringLiteral("Annie")); }));
    // One publish for the first sighting and one for the burst; publishing each name separately
    // would give 3.
    EXPECT_EQ(m_changes, 2);
    discovery->stop();
}

TEST_F(PeerDiscoveryTest, RepeatsChangeNothingAndAChangeAfterAQuietGapIsPublishedAtOnce) {
    PeerDiscoveryOptions o = options(m_port, m_targetPort);
    // A gap no test waits out: a change is seen only when it is published at once.
    o.publishGap = std::chrono::hours(1);
    const auto discovery = hearingOne(QStringLiteral("Ann"), o);
    ASSERT_EQ(m_changes, 1);
    // Moves the publishing clock by exactly the gap, 3,600,000,000 microseconds, which must
    // already be enough for the next change to go out at once.
    m_micros += std::chrono::microseconds(std::chrono::hours(1)).count();
    // Makes the repeated beacons carry a later lastSeen, so they really differ from the stored
    // entry in the one field that must not count.
    m_now = m_now.addSecs(1);
    // Heard again later but unchanged: neither shown nor counted as a publish that would
    // hold back the change after it.
    sendAs(1, {"Ann", "Ann", "Anne"});
    EXPECT_TRUE(runUntil([&] { return named(*discovery, 1, QStringLiteral("Anne")); }));
    EXPECT_EQ(m_changes, 2);
    discovery->stop();
}

TEST_F(PeerDiscoveryTest, ListsADeviceOnBothRoadsOnceAsTheNetworkDevice) {
    const auto hearing = hearingOne(QStringLiteral("zed"), options(m_port, m_targetPort));
    PeerDiscovery& discovery = *hearing;
    const NearbyPeer network = *find(discovery, 1);

    const auto cable = [](int n, const QString& name, const QString& fingerprint) {
        return NearbyPeer{idOf(n), name, fingerprint, QStringLiteral("127.0.0.1"), 45678, {}, true, {}, {}};
    };
    // Has another id but the same fingerprint as the network device, in upper case, so the two can
    // be matched only by fingerprint and without regard to case.
    const NearbyPeer sameDevice = cable(2, QStringLiteral("Zed on the cable"), fingerprintOf(1).toUpper());
    const NearbyPeer amy = cable(3, QStringLiteral("Amy"), fingerprintOf(3));
    const NearbyPeer ben = cable(4, QStringLiteral("ben"), fingerprintOf(4));
    discovery.setCabled({sameDevice, ben, amy});
    // The cabled twin gives way to the network entry, and the rest is ordered by name, not in the
    // order passed in. The list is already updated when setCabled() returns, though the publishing
    // clock stands still.
    EXPECT_EQ(discovery.peers(), (QList<NearbyPeer>{amy, ben, network}));
    EXPECT_EQ(discovery.onNetwork(), QList<NearbyPeer>{network});
    EXPECT_EQ(m_changes, 2);
    discovery.setCabled({sameDevice, ben, amy});
    EXPECT_EQ(m_changes, 2);

    discovery.stop();
    // Stopping forgets the network devices but keeps the cabled ones, so the hidden twin appears.
    // "Zed" after "ben" shows that sorting ignores case; by character code the capital would come
    // first.
    EXPECT_EQ(discovery.peers(), (QList<NearbyPeer>{amy, ben, sameDevice}));
    EXPECT_TRUE(discovery.onNetwork().isEmpty());
}

TEST_F(PeerDiscoveryTest, SaysGoodbyeOnlyWhileVisible) {
    Listener listener(m_targetPort);
    PeerDiscovery discovery(options(m_port, m_targetPort, {QHostAddress::LocalHost}));
    const PeerBeacon own = beaconOf(99, QStringLiteral("Me"));
    const auto heard = [&](const QByteArray& data) {
        return listener.waitFor([&](const QNetworkDatagram& d) { return d.data() == data; });
    };
    const QByteArray marker = "marker";
    const auto receivedUntilMarker = [&] {
        sendFrom(QStringLiteral("127.0.0.1"), m_targetPort, marker);
        EXPECT_TRUE(heard(marker));
        QList<QByteArray> data;
        // Taking the list and leaving it empty is essential: a marker left from an earlier round
        // would satisfy the next wait immediately, before the new datagrams had arrived.
        for (const QNetworkDatagram& datagram : std::exchange(listener.received, {}))
            data.append(datagram.data());
        return data;
    };

    discovery.start(own, own.id);
    discovery.stop();
    EXPECT_EQ(receivedUntilMarker(), (QList<QByteArray>{own.encode(), own.encode(true), marker}));

    // Hidden: nothing is announced, not even on leaving.
    discovery.start(std::nullopt, own.id);
    discovery.stop();
    EXPECT_EQ(receivedUntilMarker(), QList<QByteArray>{marker});

    // Showing greets at once; hiding says goodbye with this device's id.
    discovery.start(std::nullopt, own.id);
    discovery.update(own);
    discovery.update(std::nullopt);
    // Hiding twice and then stopping must add nothing, so the expected list holds a single
    // goodbye.
    discovery.update(std::nullopt);
    discovery.stop();
    EXPECT_EQ(receivedUntilMarker(), (QList<QByteArray>{own.encode(), own.encode(true), marker}));
}

TEST_F(PeerDiscoveryTest, GreetsBroadcastAndReachableExtraTargetsOnce) {
    Listener listener(m_targetPort);
    PeerDiscoveryOptions o = options(m_port, m_targetPort, {QHostAddress(QStringLiteral("127.0.0.5"))});
    o.interfaceAddresses = [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.77"))}; };
    PeerDiscovery discovery(o);
    discovery.extraTargets = [] {
        return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.9")), QHostAddress(QStringLiteral("127.0.1.9")),
                                   QHostAddress(QStringLiteral("127.0.0.5")), QHostAddress(QStringLiteral("127.0.0.9"))};
    };
    const PeerBeacon own = beaconOf(99, QStringLiteral("Me"));
    discovery.start(own, own.id);
    ASSERT_TRUE(runUntil([&] { return listener.received.size() == 2; }));
    // The wait ends as soon as two datagrams are in; handling the remaining events gives an
    // unwanted third one the chance to show up.
    drainEvents();
    EXPECT_EQ(listener.received.size(), 2);
    EXPECT_EQ(listener.sentTo(QStringLiteral("127.0.0.5")), QList<QByteArray>{own.encode()});
    EXPECT_EQ(listener.sentTo(QStringLiteral("127.0.0.9")), QList<QByteArray>{own.encode()});

    // A failing listing costs only its own targets.
    discovery.extraTargets = []() -> QList<QHostAddress> { throw std::runtime_error("no list"); };
    discovery.tick();
    discovery.stop();
    ASSERT_TRUE(runUntil([&] { return listener.sentTo(QStringLiteral("127.0.0.5")).size() == 3; }));
    drainEvents();
    EXPECT_EQ(listener.sentTo(QStringLiteral("127.0.0.5")).last(), own.encode(true));
    EXPECT_EQ(listener.received.size(), 4);
}

TEST_F(PeerDiscoveryTest, ReportsABindFailureAndBindsAgainOnTheTick) {
    // Held by pointer so that the port can be freed in the middle of the test. The exclusive bind
    // is what makes the device's own bind fail.
    auto holder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(holder->bind(QHostAddress::AnyIPv4, m_port, QAbstractSocket::DontShareAddress));
    PeerDiscovery discovery(options(m_port, m_targetPort));
    EXPECT_THROW(discovery.start(std::nullopt, idOf(99)), PeerNetworkException);
    EXPECT_FALSE(discovery.hasSocket());
    holder.reset();
    // The failed start still leaves the device set to run: the tick binds without a second call to
    // start().
    discovery.tick();
    ASSERT_TRUE(discovery.hasSocket());

    // Address reuse so a restart binds at once; no port reuse, so no other program shares the
    // port's unicast datagrams; broadcast allowed.
    auto* socket = discovery.findChild<QUdpSocket*>();
    ASSERT_NE(socket, nullptr);
    const auto option = [&](int name) {
        // Starts at -1 so that a failed getsockopt call can't pass for an option that is off or
        // on.
        int value = -1;
        socklen_t size = sizeof value;
        getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, name, &value, &size);
        return value;
    };
    EXPECT_EQ(option(SO_REUSEADDR), 1);
    EXPECT_EQ(option(SO_REUSEPORT), 0);
    EXPECT_EQ(option(SO_BROADCAST), 1);

    // A socket that closes under it is replaced at once.
    socket->close();
    // No events are handled between the close and this check, so the replacement has to happen
    // within close() itself. The old pointer must not be used after this.
    EXPECT_TRUE(discovery.hasSocket());
    sendFrom(QStringLiteral("127.0.0.1"), m_port, beaconOf(1, QStringLiteral("Ann")).encode());
    EXPECT_TRUE(runUntil([&] { return find(discovery, 1).has_value(); }));
    discovery.stop();
}

} // namespace
