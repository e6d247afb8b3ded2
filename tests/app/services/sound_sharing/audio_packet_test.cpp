// The audio packet's wire form against the bytes another device sends, and the packetizer's time
// line against capture that arrives on time, late for a moment, or later for good.

#include "app/services/sound_sharing/audio_packet.h"
#include "app/services/sound_sharing/audio_packetizer.h"
#include "app/services/sound_sharing/sequence_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using namespace parvolan;

namespace {

// A packet frame of `size` bytes whose header says what the case wants; the samples count up so
// that a copy from the wrong offset shows.
QByteArray packetBytes(qsizetype size, int channels, int version = 1, int reserved = 0, const char* magic = "VA") {
    // Each header byte is written only if the size reaches it, so frames cut short at any length,
    // even empty ones, can be built. Stream, sequence number and time stay zero.
    QByteArray bytes(size, '\0');
    for (qsizetype i = 18; i < size; ++i)
        bytes[i] = char(i & 0x7F);
    if (size > 0)
        bytes[0] = magic[0];
    if (size > 1)
        bytes[1] = magic[1];
    if (size > 2)
        bytes[2] = char(version);
    if (size > 3)
        bytes[3] = char(channels);
    if (size > 4)
        bytes[4] = char(reserved);
    return bytes;
}

AudioPacket packetOf(std::uint32_t seq, std::int64_t time, int channels, int stream) {
    AudioPacket packet;
    packet.seq = seq;
    packet.time = time;
    packet.channels = channels;
    packet.stream = stream;
    packet.samples.resize(std::size_t(channels) * kPacketFrames);
    // Counting up from -300 makes neighbouring samples differ and covers negative values, so
    // swapped bytes or a shifted copy would show.
    std::iota(packet.samples.begin(), packet.samples.end(), std::int16_t(-300));
    return packet;
}

// Shows the bytes in the order they travel, so the expected strings can be read against the wire
// form directly.
QByteArray hexAt(const QByteArray& bytes, int from, int count) { return bytes.mid(from, count).toHex(' '); }

} // namespace

// The length has to match the declared channels exactly: 18 header bytes plus 480 frames of 2
// bytes per channel, which is 978 for mono and 1,938 for stereo.
TEST(AudioPacketTest, OnlyExactlyFormedFramesDecode) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"mono of 978 bytes", packetBytes(978, 1), true},
        {"stereo of 1,938 bytes", packetBytes(1938, 2), true},
        {"nothing", QByteArray(), false},
        {"a header cut short", packetBytes(17, 1), false},
        {"a bare header", packetBytes(18, 1), false},
        {"mono one byte short", packetBytes(977, 1), false},
        {"mono one byte long", packetBytes(979, 1), false},
        {"978 bytes declaring stereo", packetBytes(978, 2), false},
        {"1,938 bytes declaring mono", packetBytes(1938, 1), false},
        {"stereo one byte long", packetBytes(1939, 2), false},
        {"version 2", packetBytes(978, 1, 2), false},
        {"version 0", packetBytes(978, 1, 0), false},
        {"reserved byte 1", packetBytes(978, 1, 1, 1), false},
        {"no channels", packetBytes(978, 0), false},
        {"three channels", packetBytes(18 + 3 * 960, 3), false},
        {"first magic letter wrong", packetBytes(978, 1, 1, 0, "XA"), false},
        {"second magic letter wrong", packetBytes(978, 1, 1, 0, "VB"), false},
        {"lower-case magic", packetBytes(978, 1, 1, 0, "va"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioPacket::decode(c.bytes).has_value(), c.accepted) << c.what;

    // The filler byte at each offset is the offset's low seven bits, so the first sample must be
    // 18 + 19 x 256 = 4882.
    const QByteArray stereo = packetBytes(1938, 2);
    const std::optional<AudioPacket> read = AudioPacket::decode(stereo);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->samples.size(), 960u);
    // Samples start right after the header, little-endian: bytes 18, 19 and 20, 21.
    EXPECT_EQ(read->samples.front(), std::int16_t(18 | (19 << 8)));
    EXPECT_EQ(read->samples.at(1), std::int16_t(20 | (21 << 8)));
}

TEST(AudioPacketTest, HeaderFieldsTravelInTheirPlaces) {
    struct Case {
        std::int64_t time;
        const char* timeBytes;
    };
    // The values around 2^32 and the negative ones would show halves written in the wrong order or
    // a sign lost between them.
    const Case cases[] = {
        {0, "00 00 00 00 00 00 00 00"},
        {-1, "ff ff ff ff ff ff ff ff"},
        {std::int64_t(1) << 32, "00 00 00 00 01 00 00 00"},
        {(std::int64_t(1) << 32) - 1, "ff ff ff ff 00 00 00 00"},
        {-(std::int64_t(1) << 32), "00 00 00 00 ff ff ff ff"},
        {0x0102030405060708, "08 07 06 05 04 03 02 01"},
        {-0x0102030405060708, "f8 f8 f9 fa fb fc fd fe"},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = packetOf(0x01020304, c.time, 1, 7).encode();
        // The time takes bytes 10 to 17, lowest byte first, in two's complement.
        EXPECT_EQ(hexAt(bytes, 10, 8), QByteArray(c.timeBytes)) << c.time;
        const std::optional<AudioPacket> back = AudioPacket::decode(bytes);
        ASSERT_TRUE(back) << c.time;
        EXPECT_EQ(back->time, c.time);
    }

    const AudioPacket sent = packetOf(0xFFFFFFFF, 123456789, 2, 300);
    const QByteArray bytes = sent.encode();
    ASSERT_EQ(bytes.size(), 1938);
    // In order: the letters "VA", version 1, two channels, the reserved zero, the stream and four
    // bytes of sequence number. 300 - 256 = 44, or 2c.
    EXPECT_EQ(hexAt(bytes, 0, 10), QByteArray("56 41 01 02 00 2c ff ff ff ff")) << "stream 300 goes as its low 8 bits, 44";
    EXPECT_EQ(hexAt(bytes, 18, 4), QByteArray("d4 fe d5 fe")) << "-300, -299 little-endian";
    const std::optional<AudioPacket> back = AudioPacket::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, 0xFFFFFFFFu);
    EXPECT_EQ(back->time, 123456789);
    EXPECT_EQ(back->channels, 2);
    // The upper bits of the stream are lost in encoding, so a number above 255 does not survive
    // the trip.
    EXPECT_EQ(back->stream, 44);
    EXPECT_EQ(back->samples, sent.samples);

    // The encoder writes what it holds; the receiver is the one that refuses a wrong length.
    AudioPacket shortOne = packetOf(1, 0, 1, 0);
    shortOne.samples.resize(10);
    // Ten samples of 2 bytes after the 18 of the header; encode() does not pad them to a full
    // packet.
    EXPECT_EQ(shortOne.encode().size(), 18 + 20);
    EXPECT_FALSE(AudioPacket::decode(shortOne.encode()));
    EXPECT_EQ(AudioPacket::silence(2), std::vector<std::int16_t>(960, 0));
}

// `a` is earlier when the step forward from `a` to `b`, modulo 2^32, is between 1 and 0x7FFFFFFF.
// Exactly half the circle apart, neither is earlier, so the comparison orders only numbers that
// lie within half the circle of each other.
TEST(AudioPacketTest, SequenceNumbersCompareOnTheCircle) {
    struct Case {
        std::uint32_t a;
        std::uint32_t b;
        bool earlier;
    };
    const Case cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {0xFFFFFFFF, 0, true},
        {0, 0xFFFFFFFF, false},
        {0xFFFFFFF0, 0x10, true},
        {0, 0x7FFFFFFF, true},
        {0, 0x80000000, false},
        {0x80000000, 0, false},
        {0x80000001, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isEarlierSequence(c.a, c.b), c.earlier) << c.a << " before " << c.b;
}

TEST(AudioPacketizerTest, PacketsStraddleCallsAndKeepTheTimeOfTheFrameThatOpenedThem) {
    AudioPacketizer packetizer(2);
    const std::int64_t t = 5000000;
    // 1000 samples are 500 stereo frames: 480 fill the first packet and 20 frames, or 40 samples,
    // wait for the next call.
    const std::vector<std::int16_t> first(1000, 1);
    std::vector<AudioPacket> made = packetizer.add(first, t);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].time, t);
    EXPECT_EQ(made[0].seq, 0u);
    EXPECT_EQ(made[0].stream, 0);
    EXPECT_EQ(made[0].channels, 2);
    EXPECT_EQ(made[0].samples.size(), 960u);

    // 500 frames later; the 20 frames waiting opened their packet at t + 10,000.
    std::vector<std::int16_t> second(2400);
    std::iota(second.begin(), second.end(), std::int16_t(0));
    // 500 frames last 10,416.7 microseconds, rounded to 10,417. With the 20 waiting there are
    // 1,220 frames, enough for two packets with 260 left over.
    made = packetizer.add(second, t + 10417);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].time, t + 10000);
    EXPECT_EQ(made[1].time, t + 20000);
    EXPECT_EQ(made[0].seq, 1u);
    EXPECT_EQ(made[1].seq, 2u);
    EXPECT_EQ(made[0].samples[39], 1) << "the straddling packet holds the first call's last samples";
    EXPECT_EQ(made[0].samples[40], 0);
    // The straddling packet took 960 - 40 = 920 samples from this call, so the next one starts at
    // value 920.
    EXPECT_EQ(made[1].samples[0], 920);
    EXPECT_TRUE(packetizer.add({}, t + 30000).empty()) << "nothing is flushed";
}

TEST(AudioPacketizerTest, TheTimeLineIgnoresLateChunksAndFollowsALastingShift) {
    // One packet per call, captured at `base` + k x 10 ms plus what each case adds.
    const std::int64_t base = 1000000;
    const std::vector<std::int16_t> block(kPacketFrames, 0);
    // Expects exactly one packet per call. If none came, -1 is returned so that the caller's
    // comparison fails instead of an empty list being read.
    auto timeOf = [&](AudioPacketizer& packetizer, std::int64_t k, std::int64_t late) {
        const std::vector<AudioPacket> made = packetizer.add(block, base + k * 10000 + late);
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? -1 : made[0].time;
    };

    // The line follows the smallest offset among recent packets. One chunk 15,000 late is
    // therefore ignored, while one 3,000 early becomes the smallest at once and would hold for 150
    // packets, past the end of this loop.
    AudioPacketizer once(1);
    for (std::int64_t k = 0; k < 200; ++k) {
        const std::int64_t late = k == 50 ? 15000 : (k == 120 ? -3000 : 0);
        const std::int64_t expected = base + k * 10000 + (k >= 120 && k < 120 + 150 ? -3000 : 0);
        EXPECT_EQ(timeOf(once, k, late), expected) << "packet " << k << ": a late chunk changes nothing; an earlier one is taken at once";
    }

    AudioPacketizer shifted(1);
    for (std::int64_t k = 0; k < 20; ++k)
        timeOf(shifted, k, 0);
    // 15,000 is more than one packet's 10,000, so these count as late. Packets 20 to 48 keep the
    // old line, and packet 49, the 30th in a row, moves it by the full shift.
    for (std::int64_t k = 20; k < 80; ++k) {
        const std::int64_t expected = base + k * 10000 + (k >= 20 + 29 ? 15000 : 0);
        EXPECT_EQ(timeOf(shifted, k, 15000), expected) << "packet " << k << ": the 30th later packet moves the line";
    }

    // A shift within one packet is never "late": the line takes it once the earlier offsets have
    // aged out of its 150 packets.
    AudioPacketizer drifting(1);
    for (std::int64_t k = 0; k < 300; ++k) {
        // Packet 9 is the last with offset 0. At packet 159 the last 150 are 10 to 159, all at
        // 5,000, so the smallest offset rises there and not before.
        const std::int64_t expected = base + k * 10000 + (k >= 10 + 149 ? 5000 : 0);
        EXPECT_EQ(timeOf(drifting, k, k >= 10 ? 5000 : 0), expected) << "packet " << k;
    }
}
