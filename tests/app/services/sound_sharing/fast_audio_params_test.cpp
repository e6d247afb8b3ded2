// The values that describe a stream on the datagram road and report on it: parameters and places
// as another device writes them, the host's statistics list and its sound status.

#include "app/services/sound_sharing/audio_hardware.h"
#include "app/services/sound_sharing/fast_stats.h"
#include "app/services/sound_sharing/fast_udp.h"

#include <QJsonArray>
#include <QVariantList>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace parvolan;

namespace {

// Builds Base64 text from a key given by its decoded length, so a case picks raw bytes and not
// characters: 16 bytes become 24 characters, 32 become 44.
QString keyOfBytes(int bytes) {
    return QString::fromLatin1(QByteArray(bytes, '\x5a').toBase64());
}

// Element i holds i + 0.25, so a value names the position it was read from: 15.25 can only come
// from position 15. Quarters are exact in a double, which lets the tests compare with EXPECT_EQ.
QVariantList statNumbers(int count) {
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(double(i) + 0.25);
    return list;
}

} // namespace

// A bad tag or key loses the whole set of parameters, while a bad place costs only the place: the
// result then keeps its tag and key with port 0 and no addresses.
TEST(FastUdpTest, ReadsParametersAndTheirPlaceFromTheWire) {
    struct Case {
        const char* what;
        QJsonValue wire;
        std::optional<FastUdp> expected;
    };
    // The same byte as in keyOfBytes, so the decoded keys compare equal to these.
    const QByteArray key16(16, '\x5a');
    const QByteArray key32(32, '\x5a');
    const Case cases[] = {
        {"a 24-byte key", QJsonObject{{"tag", 7}, {"key", keyOfBytes(24)}}, std::nullopt},
        {"a 16-byte key, no place", QJsonObject{{"tag", 7}, {"key", keyOfBytes(16)}}, FastUdp{7, key16, 0, {}}},
        {"a 32-byte key and a place", QJsonObject{{"tag", 9}, {"key", keyOfBytes(32)}, {"port", 5000}, {"ips", QJsonArray{"192.168.1.20"}}},
         FastUdp{9, key32, 5000, {"192.168.1.20"}}},
        {"a port out of range", QJsonObject{{"tag", 7}, {"key", keyOfBytes(16)}, {"port", 70000}, {"ips", QJsonArray{"10.0.0.2"}}},
         FastUdp{7, key16, 0, {}}},
        {"no address left", QJsonObject{{"tag", 7}, {"key", keyOfBytes(16)}, {"port", 5000}, {"ips", QJsonArray{"", 5}}},
         FastUdp{7, key16, 0, {}}},
        {"a key that is no Base64", QJsonObject{{"tag", 7}, {"key", "*not base64*"}}, std::nullopt},
        {"a tag that is no integer", QJsonObject{{"tag", 7.5}, {"key", keyOfBytes(16)}}, std::nullopt},
        {"a key that is no text", QJsonObject{{"tag", 7}, {"key", 16}}, std::nullopt},
        {"no map", QJsonArray{7}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FastUdp::fromWire(c.wire), c.expected) << c.what;
}

TEST(FastUdpTest, APlaceKeepsOnlyLocalNetworkAddressesInOrder) {
    // Unusable entries are skipped one by one without spoiling the list: of four entries the empty
    // text and the number go, and the other two keep their order.
    const auto place = FastUdpPlace::fromWire(
        QJsonObject{{"port", 5000}, {"ips", QJsonArray{"192.168.1.20", "", 3, "10.0.0.5"}}});
    ASSERT_TRUE(place);
    EXPECT_EQ(place->port, 5000);
    EXPECT_EQ(place->ips, (QStringList{"192.168.1.20", "10.0.0.5"}));

    // The host sends sound wherever these point: nothing outside a private or link-local
    // network, and nothing written in a form that could be read two ways.
    struct Case {
        const char* ip;
        bool kept;
    };
    const Case cases[] = {
        {"10.1.2.3", true},       {"172.16.0.1", true},  {"172.31.255.254", true}, {"192.168.0.9", true},
        {"169.254.10.1", true},   {"172.32.0.1", false}, {"8.8.8.8", false},       {"127.0.0.1", false},
        {"100.64.0.1", false},    {"0.0.0.0", false},    {"255.255.255.255", false}, {"fd00::1", false},
        {"010.1.2.3", false},     {"10.1", false},       {"192.168.1.20 ", false}, {"host.local", false},
    };
    for (const Case& c : cases) {
        // With one address and a valid port, the address alone decides: once it is dropped the
        // list is empty and there is no place at all. Port 1 is also the lowest one accepted.
        const auto one = FastUdpPlace::fromWire(QJsonObject{{"port", 1}, {"ips", QJsonArray{c.ip}}});
        EXPECT_EQ(one.has_value(), c.kept) << c.ip;
    }
    // The address is good in each of these, so the port alone is refused: it has to be a whole
    // JSON number from 1 to 65535, and text holding a number is not converted.
    for (const QJsonValue& port : {QJsonValue(0), QJsonValue(65536), QJsonValue(80.5), QJsonValue("80")})
        EXPECT_FALSE(FastUdpPlace::fromWire(QJsonObject{{"port", port}, {"ips", QJsonArray{"10.0.0.1"}}}));
    EXPECT_TRUE(FastUdpPlace::fromWire(QJsonObject{{"port", 65535}, {"ips", QJsonArray{"10.0.0.1"}}}));
    EXPECT_FALSE(FastUdpPlace::fromWire(QJsonObject{{"port", 5000}, {"ips", "10.0.0.1"}}));
}

TEST(FastUdpTest, WritesTheWireAndTheHostForms) {
    const FastUdp udp{77, QByteArray(32, '\x01'), 4000, {"10.0.0.9"}};
    EXPECT_EQ(udp.toWire(), (QJsonObject{{"tag", 77}, {"key", QString::fromLatin1(udp.key.toBase64())}}));
    const FastUdpPlace place{5000, {"192.168.1.20", "10.0.0.5"}};
    EXPECT_EQ(udp.toWire(place), (QJsonObject{{"tag", 77},
                                              {"key", QString::fromLatin1(udp.key.toBase64())},
                                              {"port", 5000},
                                              {"ips", QJsonArray{"192.168.1.20", "10.0.0.5"}}}));
    EXPECT_EQ(FastUdp::fromWire(udp.toWire(place)), (FastUdp{77, udp.key, 5000, place.ips}));
    EXPECT_EQ(FastUdpPlace::fromWire(place.toWire()), place);

    // Unlike the wire form, the host's map carries the parameters' own port and addresses.
    const QVariantMap native = udp.toNative();
    EXPECT_EQ(native.value("tag").toLongLong(), 77);
    EXPECT_EQ(native.value("key").typeId(), QMetaType::QByteArray) << "the host takes the key as raw bytes";
    EXPECT_EQ(native.value("key").toByteArray(), udp.key);
    EXPECT_EQ(native.value("port").toInt(), 4000);
    EXPECT_EQ(native.value("ips").toStringList(), udp.ips);
}

TEST(FastUdpTest, FreshParametersAreNewEveryTime) {
    // The fixed seed makes the run repeatable. One generator serves all 200 calls, and its
    // advancing state is what makes the results differ.
    QRandomGenerator random(12345);
    std::set<std::int64_t> tags;
    std::set<QByteArray> keys;
    for (int i = 0; i < 200; ++i) {
        const FastUdp udp = FastUdp::fresh(random);
        // Tags stay positive and fit a signed 32-bit integer, 2147483647 being 2^31 - 1.
        EXPECT_GE(udp.tag, 1);
        EXPECT_LE(udp.tag, 2147483647);
        EXPECT_EQ(udp.key.size(), 32);
        EXPECT_EQ(udp.port, 0);
        EXPECT_TRUE(udp.ips.isEmpty());
        tags.insert(udp.tag);
        keys.insert(udp.key);
    }
    EXPECT_EQ(keys.size(), 200u);
    // Keys of 32 bytes must all differ, but a tag has only about 2^31 values, so a few repeats
    // among 200 are tolerated.
    EXPECT_GT(tags.size(), 195u);
}

TEST(FastStatsTest, ReadsTheHostsListByPosition) {
    // Twelve elements are the least accepted. A short list or a value that is no list gives an
    // empty result, whereas a wrong type inside a long enough list throws, as the end of this test
    // checks.
    EXPECT_FALSE(FastStats::parse(statNumbers(11)));
    EXPECT_FALSE(FastStats::parse(QVariant(5)));

    const auto twelve = FastStats::parse(statNumbers(12));
    ASSERT_TRUE(twelve);
    EXPECT_EQ(twelve->held, 0.25);
    EXPECT_EQ(twelve->target, 1.25);
    EXPECT_EQ(twelve->out, 2.25);
    EXPECT_EQ(twelve->ppm, 3.25);
    EXPECT_EQ(twelve->age, 4.25);
    EXPECT_EQ(twelve->peak, 5.25);
    // Counts are rounded to integers, so 6.25 reads as 6. Pieces come from position 10, after the
    // unused 8 and 9.
    EXPECT_EQ(twelve->dry, 6);
    EXPECT_EQ(twelve->lost, 7);
    EXPECT_EQ(twelve->pieces, 10);
    // Fields the list is too short to reach keep 0, or stay empty where they are optional.
    EXPECT_EQ(twelve->spread, 0.0);
    EXPECT_EQ(twelve->maxGap, 0.0);
    EXPECT_FALSE(twelve->jitterTarget);

    // Seventeen elements end at position 16, the largest gap; the jitter target at position 17
    // needs an eighteenth.
    const auto seventeen = FastStats::parse(statNumbers(17));
    ASSERT_TRUE(seventeen);
    EXPECT_EQ(seventeen->spread, 15.25);
    EXPECT_EQ(seventeen->maxGap, 16.25);
    EXPECT_FALSE(seventeen->jitterTarget);

    const auto eighteen = FastStats::parse(statNumbers(18));
    ASSERT_TRUE(eighteen);
    EXPECT_EQ(eighteen->jitterTarget, 17.25);
    EXPECT_FALSE(eighteen->playedPosition);

    // Where the playout stands comes as a pair, and a position below 0 is a player not playing.
    QVariantList twenty = statNumbers(20);
    const auto played = FastStats::parse(twenty);
    ASSERT_TRUE(played);
    EXPECT_EQ(played->playedPosition, 18.25);
    EXPECT_EQ(played->playedAtUs, 19.25);
    EXPECT_EQ(played->packetMs, 0.0);
    EXPECT_EQ(FastStats::parse(statNumbers(21))->packetMs, 20.25);
    // Only the position turns negative and 19.25 still follows it, yet both fields come back
    // empty: the pair is given whole or not at all.
    twenty[18] = -1.0;
    EXPECT_FALSE(FastStats::parse(twenty)->playedPosition);
    EXPECT_FALSE(FastStats::parse(twenty)->playedAtUs);

    // Counts round halves away from zero; a null reads as 0; unused positions may hold anything.
    QVariantList list = statNumbers(12);
    // Rounding halves to even would give 2 and -2 here instead of 3 and -3.
    list[6] = 2.5;
    list[7] = -2.5;
    // Two kinds of null are tried, an invalid QVariant and one holding nullptr.
    list[0] = QVariant();
    list[1] = QVariant::fromValue(nullptr);
    list[8] = QStringLiteral("unused");
    const auto rounded = FastStats::parse(list);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->dry, 3);
    EXPECT_EQ(rounded->lost, -3);
    EXPECT_EQ(rounded->held, 0.0);
    EXPECT_EQ(rounded->target, 0.0);

    // The text "3" would convert to a number in QVariant, so this pins that the type is checked
    // and not the convertibility. Position 11 is checked too, though no expectation above reads
    // it.
    for (const int position : {0, 6, 10, 11}) {
        QVariantList wrong = statNumbers(12);
        wrong[position] = QStringLiteral("3");
        EXPECT_THROW(FastStats::parse(wrong), std::invalid_argument) << position;
    }
}

// The line has its own order, not that of the list. Milliseconds get one decimal, so 42.26 prints
// as 42.3, and ppm gets none, with -12.5 going away from zero to -13.
TEST(FastStatsTest, WritesItsTraceLine) {
    FastStats stats;
    stats.held = 42.26;
    stats.out = 10;
    stats.age = 3.04;
    stats.ppm = -12.5;
    stats.dry = 2;
    stats.lost = 480;
    stats.target = 40;
    stats.pieces = 1234;
    EXPECT_EQ(stats.toString(), QStringLiteral("held 42.3ms out 10.0ms age 3.0ms -13ppm dry 2 lost 480 target 40.0ms pieces 1234"));
}

TEST(AudioHardwareTest, ReadsTheHostsSoundStatus) {
    struct Case {
        const char* what;
        std::optional<QVariantMap> status;
        AudioHardware expected;
    };
    const AudioHardware start;
    AudioHardware silent;
    silent.speaker = false;
    AudioHardware full;
    full.mic = QStringLiteral("granted");
    full.systemAudio = true;
    full.systemAudioAccess = QStringLiteral("ask");
    full.virtualMic = QStringLiteral("ready");
    full.fastPlay = full.fastSend = full.fastUdp = true;
    // Missing and null entries leave the defaults, and since the speaker is on by default only an
    // explicit false silences it. Flags must be real booleans: "yes" and 1 are ignored, not
    // converted.
    const Case cases[] = {
        {"nothing", std::nullopt, start},
        {"an empty map", QVariantMap{}, start},
        {"a null speaker", QVariantMap{{"speaker", QVariant::fromValue(nullptr)}}, start},
        {"no speaker", QVariantMap{{"speaker", false}}, silent},
        {"a word for a flag", QVariantMap{{"fastUdp", "yes"}, {"systemAudio", 1}}, start},
        {"everything",
         QVariantMap{{"mic", "granted"}, {"systemAudio", true}, {"systemAudioAccess", "ask"}, {"virtualMic", "ready"},
                     {"speaker", true}, {"fastPlay", true}, {"fastSend", true}, {"fastUdp", true}},
         full},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioHardware::parse(c.status), c.expected) << c.what;
    EXPECT_FALSE(start.hasMic());
    EXPECT_TRUE(full.hasMic());
    // The defaults are spelled out because the cases above compare against a default-built object
    // and would pass with other defaults as well.
    EXPECT_EQ(start.mic, QStringLiteral("none"));
    EXPECT_EQ(start.systemAudioAccess, QStringLiteral("granted"));
    EXPECT_EQ(start.virtualMic, QStringLiteral("unsupported"));
    EXPECT_TRUE(start.speaker);

    // A wrong type in a text field throws, while one in a flag is passed over.
    for (const char* key : {"mic", "systemAudioAccess", "virtualMic"})
        EXPECT_THROW(AudioHardware::parse(QVariantMap{{key, 3}}), std::invalid_argument) << key;
}
