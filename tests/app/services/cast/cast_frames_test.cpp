/*
 * Checks the codec and the stream reader for cast messages, which travel as a four-byte big-endian
 * length followed by a body in protobuf wire format. Hand-written hex pins the exact bytes, so a
 * mistake made alike in encode and decode still shows. The codec works on whole messages: encode
 * returns prefix and body, decode wants the body alone. The reader takes arbitrary chunks, keeps
 * an unfinished frame between calls and appends each finished message to the caller's vector; a
 * bad body costs one frame, an oversized length ends the stream.
 */
#include "app/services/cast/cast_frames.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The length counts the body alone, not its own four bytes, so a one-byte body gives 00 00 00 01
// and then that byte. This lets a test frame bodies that encode would never produce.
QByteArray prefixed(const QByteArray& body) {
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

TEST(CastFramesTest, EncodesAllSixFieldsInOrder) {
    struct Case {
        CastMessage message;
        const char* bytes;
    };
    // Each tag byte is the field number shifted left by three, plus the wire type: 0x12 is field 2
    // with type 2 (length-delimited), 0x28 is field 5 with type 0 (varint). In the first case the
    // fields take 2 + 10 + 12 + 41 + 2 + 17 = 84 bytes, hence the prefix 0x54.
    const Case cases[] = {
        {{"sender-0", "receiver-0", "urn:x-cast:com.google.cast.tp.heartbeat", R"({"type":"PING"})"},
         "00000054"
         "0800"
         "1208" "73656e6465722d30"
         "1a0a" "72656365697665722d30"
         "2227" "75726e3a782d636173743a636f6d2e676f6f676c652e636173742e74702e6865617274626561"
         "74"
         "2800"
         "320f" "7b2274797065223a2250494e47227d"},
        // Empty texts still write their fields.
        {{"", "", "", ""}, "0000000c" "0800" "1200" "1a00" "2200" "2800" "3200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CastFrames::encode(c.message).toHex(), hex(c.bytes).toHex()) << c.message.ns.toStdString();
}

TEST(CastFramesTest, LengthsAreBase128AndTextIsUtf8) {
    CastMessage message{"s", "d", "n", QString(200, QLatin1Char('x')) + QStringLiteral("é")};
    const QByteArray frame = CastFrames::encode(message);
    // 202 payload bytes: varint ca 01.
    const qsizetype at = frame.indexOf(QByteArray::fromHex("32ca01"));
    ASSERT_GT(at, 0);
    // The payload is the last field, so the frame ends after one tag byte, two length bytes and
    // 202 bytes of text; the é takes two bytes in UTF-8.
    EXPECT_EQ(frame.size(), at + 3 + 202);
    EXPECT_EQ(CastFrames::decode(QByteArrayView(frame).sliced(4)), message);
}

TEST(CastFramesTest, DecodeSkipsWhatItDoesNotReadAndRefusesWhatItCannot) {
    using R = CastFormatError::Reason;
    struct Case {
        const char* name;
        const char* bytes;
        std::optional<R> failure;
        CastMessage expected;
    };
    // Unread fields must be stepped over by their wire type, or the field after them would be
    // misread: 0x41 skips eight bytes, 0x4d skips four. In 1205616263 the length says five but
    // three bytes follow. A 64-bit varint fits in ten bytes, so an eleventh is refused.
    const Case cases[] = {
        {"unknown length-delimited field 9", "1201614a03787878", {}, {"a", "", "", ""}},
        {"varint, fixed64 and fixed32 fields skipped", "08ffff03" "410102030405060708" "4d01020304" "32017b",
         {}, {"", "", "", "{"}},
        {"binary payload (field 7) ignored", "3a020102" "32017b", {}, {"", "", "", "{"}},
        {"later copy replaces earlier", "12016112016222016e", {}, {"b", "", "n", ""}},
        {"wire type 3", "1b", R::unknownWireType, {}},
        {"wire type 7", "0f", R::unknownWireType, {}},
        {"length past the end", "1205616263", R::cutMessage, {}},
        {"varint cut", "08ff", R::cutMessage, {}},
        {"fixed64 cut", "410102", R::cutMessage, {}},
        {"varint of eleven bytes", "08ffffffffffffffffffff01", R::badVarint, {}},
        {"empty message", "", {}, {}},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = hex(c.bytes);
        if (c.failure) {
            try {
                CastFrames::decode(bytes);
                ADD_FAILURE() << c.name << ": decoded";
            } catch (const CastFormatError& e) {
                EXPECT_EQ(e.reason(), *c.failure) << c.name;
            }
        } else {
            EXPECT_EQ(CastFrames::decode(bytes), c.expected) << c.name;
        }
    }
}

TEST(CastFramesTest, PayloadJsonIsAnObjectOrEmpty) {
    EXPECT_TRUE(CastMessage{.payload = ""}.json().isEmpty());
    // Valid JSON that is not an object, and JSON that breaks off, both come back as an empty
    // object rather than an error.
    EXPECT_TRUE(CastMessage{.payload = "[1,2]"}.json().isEmpty());
    EXPECT_TRUE(CastMessage{.payload = "{\"type\":"}.json().isEmpty());
    EXPECT_EQ(CastMessage{.payload = R"({"type":"PONG"})"}.json().value("type").toString(), "PONG");
}

TEST(CastFrameReaderTest, CutsFramesWhereverTheChunksEnd) {
    const QByteArray a = CastFrames::encode({"sender-0", "receiver-0", "ns", "{\"n\":1}"});
    const QByteArray b = CastFrames::encode({"receiver-0", "sender-0", "ns", "{\"n\":2}"});
    {
        CastFrameReader reader;
        std::vector<CastMessage> out;
        EXPECT_TRUE(reader.feed(a + b, out));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].json().value("n").toInt(), 2);
        EXPECT_EQ(reader.pending(), 0);
    }
    {
        // Split inside the prefix, then inside the body.
        CastFrameReader reader;
        std::vector<CastMessage> out;
        reader.feed(QByteArrayView(a).first(2), out);
        // These ten bytes hold the last two of the prefix and the first eight of the body, so the
        // reader has to carry both parts over.
        reader.feed(QByteArrayView(a).sliced(2, 10), out);
        EXPECT_TRUE(out.empty());
        reader.feed(QByteArrayView(a).sliced(12), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].source, "sender-0");
    }
    {
        // Byte by byte: every frame still comes out once.
        CastFrameReader reader;
        std::vector<CastMessage> out;
        const QByteArray stream = a + b + a;
        for (char byte : stream)
            reader.feed(QByteArrayView(&byte, 1), out);
        EXPECT_EQ(out.size(), 3u);
        EXPECT_EQ(reader.pending(), 0);
    }
}

TEST(CastFrameReaderTest, DropsABadFrameAndReadsTheNext) {
    CastFrameReader reader;
    std::vector<CastMessage> out;
    // The body 1b cannot be decoded, yet its prefix still tells where the next frame begins, so
    // feed returns true and reading goes on.
    EXPECT_TRUE(reader.feed(prefixed(hex("1b")) + CastFrames::encode({"s", "d", "n", "{}"}), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].source, "s");
}

TEST(CastFrameReaderTest, LengthLimitIsInclusive) {
    // A body of exactly the limit: one long unknown field.
    QByteArray body = hex("4a");
    // One byte for the tag and three for the length leave this much content. A three-byte varint
    // holds 7 bits a byte, lowest first, with the top bit set on all but the last.
    const quint32 inner = CastFrames::kMaxMessageBytes - 1 - 3;
    body.append(char((inner & 0x7F) | 0x80)).append(char(((inner >> 7) & 0x7F) | 0x80)).append(char(inner >> 14));
    body.append(QByteArray(inner, 'x'));
    ASSERT_EQ(body.size(), qsizetype(CastFrames::kMaxMessageBytes));
    {
        CastFrameReader reader;
        std::vector<CastMessage> out;
        EXPECT_TRUE(reader.feed(prefixed(body), out));
        EXPECT_EQ(out.size(), 1u);
    }
    {
        CastFrameReader reader;
        std::vector<CastMessage> out;
        // Refused on the prefix alone, before any of the body arrives.
        EXPECT_FALSE(reader.feed(hex("00100001"), out));
        // Once a length is refused there is no telling where the next frame starts, so even a
        // well-formed frame fed later is turned down.
        EXPECT_TRUE(reader.spoiled());
        EXPECT_FALSE(reader.feed(CastFrames::encode({"s", "d", "n", "{}"}), out));
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
} // namespace parvolan
