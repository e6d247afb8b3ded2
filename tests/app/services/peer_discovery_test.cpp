/*
 * Pins the datagram format of PeerBeacon in both directions and checks when two NearbyPeer values
 * count as equal. For decoding, datagramWith() edits the raw JSON of one good greeting and
 * decodedAnn() edits the beacon expected from it, so a table row states only its difference. The
 * text is put together by hand because many rows need input that a JSON writer would not produce.
 * For encoding, exact bytes are compared and then read back through decode().
 */
#include "app/services/peer/peer_beacon.h"
#include "app/services/peer/secure_peer_service.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// Pads to 32 lower-case hex digits: 0xab7 gives 29 zeros and then "ab7".
QString idOf(int n) {
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// Pads to 64 digits with the letter f, so fingerprintOf(1) is 63 f's and a 1, and upper-casing it
// changes it.
QString fingerprintOf(int n) {
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('f'));
}

// ---- The datagram -------------------------------------------------------------------------

// The device the datagram table speaks for; its id has letters, so case matters.
constexpr int kAnn = 0xab7;

// A greeting's members as raw JSON text, in order; a case changes, removes or adds some.
using Members = std::vector<std::pair<QByteArray, std::optional<QByteArray>>>;

// Values carry their own quotes and keys go in unescaped, so a case can write any text it likes. A
// known key is replaced where it stands, nullopt removes it, and a new key goes to the end.
QByteArray datagramWith(const Members& changes) {
    Members members = {{"w", "\"parvolan-peer\""},
                       {"v", "1"},
                       {"id", '"' + idOf(kAnn).toLatin1() + '"'},
                       {"n", "\"Ann\""},
                       {"fp", '"' + fingerprintOf(kAnn).toLatin1() + '"'},
                       {"p", "45678"}};
    for (const auto& [key, value] : changes) {
        const auto at = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        if (at == members.end())
            members.emplace_back(key, value);
        else if (value)
            at->second = value;
        else
            members.erase(at);
    }
    QByteArray text = "{";
    for (const auto& [key, value] : members) {
        // Reached when a case removes a key that was not there: it was appended above without a
        // value.
        if (!value)
            continue;
        // Looks at what has been written rather than at a position, so a skipped member leaves no
        // stray comma.
        if (text.size() > 1)
            text += ',';
        text += '"' + key + "\":" + *value;
    }
    return text + '}';
}

// The same greeting padded with an unread member to exactly `size` bytes.
QByteArray datagramOfSize(qsizetype size) {
    // The bare text already includes the empty member, so the difference is exactly the padding:
    // it is 166 bytes long, and 858 more make 1,024.
    const QByteArray bare = datagramWith({{"x", "\"\""}});
    return datagramWith({{"x", '"' + QByteArray(size - bare.size(), 'x') + '"'}});
}

// Matches datagramWith({}): no platform and no features. An empty change function leaves it so.
PeerBeacon decodedAnn(const std::function<void(PeerBeacon&)>& change = {}) {
    PeerBeacon beacon{idOf(kAnn), QStringLiteral("Ann"), fingerprintOf(kAnn), 45678, std::nullopt, {}};
    if (change)
        change(beacon);
    return beacon;
}

// Writes a JSON list, so words(3) is ["w0","w1","w2"] and words(0) is [].
QByteArray words(int count) {
    QByteArray list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? ",\"w" : "\"w") + QByteArray::number(i) + '"';
    return list + ']';
}

// The word, id, name, fingerprint and port must be right or the whole datagram is refused, while
// the version is not checked. Platform and features are optional: a bad platform is dropped, and a
// bad entry leaves the list without harming the others, so ["a","B",3,"c","d\n"] becomes a and c.
TEST(PeerBeaconTest, DecodesOnlyWhatTheFormatAllows) {
    struct Case {
        const char* label;
        // Kept as bytes, since the rows with invalid UTF-8 could not pass through a QString
        // unchanged.
        QByteArray datagram;
        // nullopt means the datagram is refused as a whole; a dropped optional member still gives
        // a beacon.
        std::optional<PeerBeacon> expected;
    };
    const QByteArray name80 = '"' + QByteArray(80, 'n') + '"';
    // The first 16 of the 20 words sent, w0 to w15; the rest are cut off without refusing the
    // greeting.
    const QStringList sixteen = [] {
        QStringList list;
        for (int i = 0; i < 16; ++i)
            list.append(QStringLiteral("w%1").arg(i));
        return list;
    }();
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
    // The NUL row holds the six characters of the escape and no zero byte, so constData() prints
    // that datagram in full.
    for (const Case& c : cases)
        EXPECT_EQ(PeerBeacon::decode(c.datagram), c.expected) << c.label << ": " << c.datagram.constData();
}

TEST(PeerBeaconTest, EncodesItsKeysInOrderAndReadsBackTheSame) {
    // The quotes must come out escaped, and the accented letter as two UTF-8 bytes.
    const PeerBeacon full{idOf(1), QStringLiteral("Ann's \"laptop\" \u00e9"), fingerprintOf(1), 45678,
                          QStringLiteral("linux"), {QStringLiteral("inbox"), QStringLiteral("cast")}};
    // Comparing bytes also fixes the key order and the absence of spaces, which decoding alone
    // would not notice.
    EXPECT_EQ(full.encode(), "{\"w\":\"parvolan-peer\",\"v\":1,\"id\":\"" + idOf(1).toLatin1() +
                                 "\",\"n\":\"Ann's \\\"laptop\\\" \xc3\xa9\",\"fp\":\"" + fingerprintOf(1).toLatin1() +
                                 "\",\"p\":45678,\"pl\":\"linux\",\"f\":[\"inbox\",\"cast\"]}");
    // A goodbye carries only the word, version, id and bye, even when the beacon has all its
    // fields.
    EXPECT_EQ(full.encode(true), "{\"w\":\"parvolan-peer\",\"v\":1,\"id\":\"" + idOf(1).toLatin1() + "\",\"bye\":true}");
    // Without a platform or features, pl and f are left out altogether, not written as null or an
    // empty list.
    const PeerBeacon bare{idOf(2), QStringLiteral("B"), fingerprintOf(2), 1, std::nullopt, {}};
    EXPECT_EQ(bare.encode(), "{\"w\":\"parvolan-peer\",\"v\":1,\"id\":\"" + idOf(2).toLatin1() + "\",\"n\":\"B\",\"fp\":\"" +
                                 fingerprintOf(2).toLatin1() + "\",\"p\":1}");

    const PeerBeacon own = PeerBeacon::ofThisDevice(idOf(3), QStringLiteral("Desk"), fingerprintOf(3), 45678);
    // Holds only where the tests run on Linux.
    EXPECT_EQ(own.platform, std::optional<QString>(QStringLiteral("linux")));
    EXPECT_EQ(own.features, SecurePeerService::kFeatures);
    // For own this also ties kFeatures to the decoder's rules: a feature name it drops, or more
    // than 16 of them, would break the round trip.
    for (const PeerBeacon& beacon : {full, bare, own})
        EXPECT_EQ(PeerBeacon::decode(beacon.encode()), beacon) << beacon.encode().constData();
    // Name, fingerprint and port are lost on the way, so the result equals a goodbye made from the
    // id alone.
    EXPECT_EQ(PeerBeacon::decode(full.encode(true)), PeerBeacon::goodbye(idOf(1)));
}

TEST(PeerBeaconTest, NearbyPeersAreEqualWhateverTheirLastSeen) {
    const NearbyPeer a{idOf(1), QStringLiteral("A"), fingerprintOf(1), QStringLiteral("10.0.0.2"), 45678,
                       QDateTime::fromMSecsSinceEpoch(1000), false, QStringLiteral("linux"), {QStringLiteral("inbox")}};
    NearbyPeer later = a;
    later.lastSeen = QDateTime::fromMSecsSinceEpoch(9000);
    EXPECT_EQ(a, later);
    // Equal values must hash alike or QHash and QSet lookups miss, so lastSeen has to stay out of
    // both equality and hash.
    EXPECT_EQ(qHash(a), qHash(later));
    // Each entry alters a single field that must count in the comparison. Only inequality is
    // checked, as different peers may still share a hash.
    const std::vector<std::function<void(NearbyPeer&)>> changes = {
        [](NearbyPeer& p) { p.name = QStringLiteral("B"); },
        [](NearbyPeer& p) { p.address = QStringLiteral("10.0.0.3"); },
        [](NearbyPeer& p) { p.port = 1; },
        [](NearbyPeer& p) { p.cabled = true; },
        [](NearbyPeer& p) { p.platform.reset(); },
        [](NearbyPeer& p) { p.features.append(QStringLiteral("cast")); },
    };
    for (const auto& change : changes) {
        // A fresh copy each time, so one change cannot hide that the next is ignored.
        NearbyPeer other = a;
        change(other);
        EXPECT_NE(a, other);
    }
}

} // namespace
