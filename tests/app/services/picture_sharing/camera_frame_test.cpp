/*
 * Checks the byte layout of camera frames and of the side messages that travel beside them, by
 * encoding, decoding and corrupting single bytes. One sample frame feeds the frame tests, and its
 * values sit at the edges of their fields, so a lost sign or a narrowed type shows up as a
 * mismatch. The last test holds the two formats apart: each decoder must refuse the other's bytes.
 */
#include "app/services/picture_sharing/camera_frame.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

CameraFrame someFrame() {
    CameraFrame frame;
    frame.stream = 130;
    frame.seq = 0xFFFF'FFFFLL;
    frame.time = -5;
    frame.width = 1920;
    frame.height = 1080;
    frame.key = true;
    frame.config = true;
    frame.turns = 3;
    frame.front = true;
    // The length is given because the payload starts with zero bytes; without it the text would
    // end at the first one and be empty.
    frame.payload = QByteArray("\x00\x00\x00\x01\x65", 5);
    return frame;
}

TEST(CameraFrameTest, EveryHeaderFieldSurvivesTheWireAndTheReceivedBytesAreHandedOnUnchanged) {
    const QByteArray bytes = someFrame().encode();
    ASSERT_EQ(bytes.size(), 22 + 5);
    // Key and config are the two low flag bits, 1 + 2 = 3.
    EXPECT_EQ(quint8(bytes[3]), 0x03);
    // The last header byte packs front as 0x80 with the turns in the low bits: 0x80 + 3 = 0x83.
    EXPECT_EQ(quint8(bytes[21]), 0x83);
    const std::optional<CameraFrame> read = CameraFrame::decode(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stream, 130);
    EXPECT_EQ(read->seq, 0xFFFF'FFFFLL);
    EXPECT_EQ(read->time, -5);
    EXPECT_EQ(read->width, 1920);
    EXPECT_EQ(read->height, 1080);
    EXPECT_TRUE(read->key && read->config && read->front);
    EXPECT_EQ(read->turns, 3);
    EXPECT_EQ(read->payload, someFrame().payload);
    EXPECT_EQ(read->wire(), bytes);
    // A copy outlives the original and still reads its payload.
    std::optional<CameraFrame> copy;
    {
        const QByteArray temporary = someFrame().encode();
        copy = CameraFrame::decode(temporary);
    }
    // The bytes decoded from are gone by now, so a payload merely pointing into them would dangle.
    EXPECT_EQ(copy->payload, someFrame().payload);
}

TEST(CameraFrameTest, EncodingKeepsTheLowBitsOfWideValues) {
    CameraFrame frame = someFrame();
    frame.seq = 1LL << 32;
    frame.turns = 5;
    frame.front = false;
    frame.stream = 256 + 7;
    const std::optional<CameraFrame> read = CameraFrame::decode(frame.encode());
    ASSERT_TRUE(read);
    // Only 32 bits of seq travel, so 2^32 reads as 0; likewise turns 5 keeps two bits (1) and
    // stream 263 one byte (7).
    EXPECT_EQ(read->seq, 0);
    EXPECT_EQ(read->turns, 1);
    EXPECT_EQ(read->stream, 7);
    EXPECT_FALSE(read->raw->isEmpty());
    // A frame the engine built has no received bytes: it is encoded.
    EXPECT_EQ(frame.wire(), frame.encode());
}

TEST(CameraFrameTest, RefusesWhatIsNotAVersionOneFrameWithAPayload) {
    const QByteArray good = someFrame().encode();
    QByteArray version = good;
    version[2] = 2;
    QByteArray magic = good;
    magic[1] = 'W';
    QByteArray otherFlags = good;
    otherFlags[3] = char(0xFF);
    // 22 bytes are a whole header with nothing after it.
    EXPECT_FALSE(CameraFrame::decode(good.left(22)));
    EXPECT_FALSE(CameraFrame::decode(version));
    EXPECT_FALSE(CameraFrame::decode(magic));
    EXPECT_FALSE(CameraFrame::decode(QByteArray()));
    // Flag bits nobody named are not looked at.
    ASSERT_TRUE(CameraFrame::decode(otherFlags));
    EXPECT_TRUE(CameraFrame::decode(otherFlags)->key);
}

TEST(CameraSideTest, ReadsAnyKindWithAPayloadAndIsNeverTakenForAFrame) {
    // Kind 7 shows that the decoder passes on a kind without judging it.
    const CameraSide side{7, 200, QByteArray("jpeg")};
    const QByteArray bytes = side.encode();
    ASSERT_EQ(bytes.size(), 8);
    const std::optional<CameraSide> read = CameraSide::decode(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, 7);
    EXPECT_EQ(read->stream, 200);
    EXPECT_EQ(read->payload, QByteArray("jpeg"));
    EXPECT_FALSE(CameraSide::decode(bytes.left(4)));
    EXPECT_FALSE(CameraFrame::decode(bytes));
    EXPECT_FALSE(CameraSide::decode(someFrame().encode()));
}

} // namespace
} // namespace parvolan
