#include "host/transport/cable_frame.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace parvolan::cable;

namespace {

struct Seen {
    std::uint8_t kind;
    std::uint32_t stream;
    QByteArray payload;
    bool operator==(const Seen&) const = default;
};

// Feeds the chunks as views or, with `handOver`, gives each chunk to the reader.
std::vector<Seen> readAll(FrameReader& reader, const std::vector<QByteArray>& chunks, bool handOver = false) {
    std::vector<Seen> seen;
    const FrameReader::Sink sink = [&](std::uint8_t kind, std::uint32_t stream, QByteArrayView payload) {
        // The payload lies inside what the reader says holds it.
        const QByteArray& holder = reader.holder();
        EXPECT_TRUE(payload.data() >= holder.constData()
                    && payload.data() + payload.size() <= holder.constData() + holder.size());
        seen.push_back({kind, stream, payload.toByteArray()});
    };
    for (const QByteArray& chunk : chunks) {
        if (handOver)
            reader.feed(QByteArray(chunk), sink);
        else
            reader.feed(QByteArrayView(chunk), sink);
    }
    return seen;
}

QByteArray header(std::uint8_t kind, std::uint32_t stream, std::uint32_t length) {
    QByteArray out("VL");
    out.append(char(kind)).append('\0').append(beU32(stream)).append(beU32(length));
    return out;
}

} // namespace

TEST(CableFrameTest, EncodesTheHeaderBigEndianBeforeThePayload) {
    const std::tuple<FrameKind, std::uint32_t, QByteArray, QByteArray> cases[] = {
        {FrameKind::Filler, 0, "", "564c000000000000" "00000000"},
        {FrameKind::Hello, 0, "{}", "564c010000000000" "00000002" "7b7d"},
        {FrameKind::Credit, 7, QByteArray::fromHex("00010000"), "564c060000000007" "00000004" "00010000"},
        {FrameKind::Data, 0x01020304, "abc", "564c030001020304" "00000003" "616263"},
        {FrameKind::Ping, 0, QByteArray::fromHex("0000000000000001"), "564c070000000000" "00000008" "0000000000000001"},
    };
    for (const auto& [kind, stream, payload, hex] : cases)
        EXPECT_EQ(encodeFrame(kind, stream, payload).toHex(), hex) << int(kind);
}

TEST(CableFrameTest, ReaderFindsFramesAcrossGarbageSplitsAndFalseHeaders) {
    const QByteArray hello = encodeFrame(FrameKind::Hello, 0, "hi");
    const QByteArray data = encodeFrame(FrameKind::Data, 4, QByteArray(13, 'x'));
    const Seen helloSeen{1, 0, "hi"};
    const Seen dataSeen{3, 4, QByteArray(13, 'x')};
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {"garbage before a frame", {"xyz" + hello}, {helloSeen}},
        {"a lone V before a frame", {"V" + hello}, {helloSeen}},
        {"split 5 and 20", {data.left(5), data.mid(5)}, {dataSeen}},
        {"split in the payload", {data.left(15), data.mid(15)}, {dataSeen}},
        {"two frames in one chunk", {hello + data}, {helloSeen, dataSeen}},
        {"one byte at a time", [&] {
             std::vector<QByteArray> bytes;
             for (char c : hello + data)
                 bytes.emplace_back(1, c);
             return bytes;
         }(), {helloSeen, dataSeen}},
        // A header announcing one byte more than the limit is not a header; the frame behind it,
        // even one inside its would-be payload, is found.
        {"too long a header", {header(3, 1, 1'048'577) + hello}, {helloSeen}},
        {"kinds above 12 pass to the mux", {encodeFrame(FrameKind(13), 9, "z")}, {Seen{13, 9, "z"}}},
        // Garbage whose start was held from the last chunk as if it began a frame.
        {"a held V that is not a frame", {"xxV", "x" + hello}, {helloSeen}},
        {"a held false header", {header(3, 1, 1'048'577).left(7), header(3, 1, 1'048'577).mid(7) + hello}, {helloSeen}},
        {"a frame finished by the next chunk, then more", {data.left(20), data.mid(20) + hello + data.left(3), data.mid(3)},
         {dataSeen, helloSeen, dataSeen}},
    };
    for (const bool handOver : {false, true}) {
        for (const Case& c : cases) {
            FrameReader reader;
            EXPECT_EQ(readAll(reader, c.chunks, handOver), c.expected) << c.name << " handed over " << handOver;
            EXPECT_EQ(reader.buffered(), 0) << c.name << " handed over " << handOver;
        }
    }
}

TEST(CableFrameTest, AHandedOverChunkIsNotCopiedForItsFrames) {
    // Large reads pass their data frames on as views into the read itself.
    const QByteArray a = encodeFrame(FrameKind::Data, 2, QByteArray(60'000, 'a'));
    const QByteArray b = encodeFrame(FrameKind::Data, 2, QByteArray(60'000, 'b'));
    QByteArray chunk = a + b + b.left(100);
    const char* start = chunk.constData();
    FrameReader reader;
    std::vector<QByteArray> holders;
    reader.feed(std::move(chunk), [&](std::uint8_t, std::uint32_t, QByteArrayView) { holders.push_back(reader.holder()); });
    ASSERT_EQ(holders.size(), 2u);
    for (const QByteArray& holder : holders)
        EXPECT_EQ(holder.constData(), start);
    // The held start of the third frame does not write into the read the views point at.
    EXPECT_EQ(holders[0].right(100), b.left(100));
    std::vector<Seen> rest = readAll(reader, {b.mid(100)}, true);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].payload, QByteArray(60'000, 'b'));
    EXPECT_EQ(holders[0], a + b + b.left(100));
}

TEST(CableFrameTest, ReaderWaitsForAFrameAtTheLimitAndNoLonger) {
    FrameReader reader;
    const QByteArray payload(1'048'576, 'p');
    std::vector<Seen> seen = readAll(reader, {header(3, 2, 1'048'576), payload.left(1000)});
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(reader.buffered(), 12 + 1000);
    seen = readAll(reader, {payload.mid(1000)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload.size(), 1'048'576);
}

TEST(CableFrameTest, ReaderRecoversAfterACutFrame) {
    // A sender that died mid-frame: its header promised 100 bytes and only 20 came, then the
    // restarted sender's frames. The cut frame swallows the start of what follows; the reader
    // skips the rest of the broken frame and finds the frames after it.
    FrameReader reader;
    QByteArray stream = header(3, 2, 100) + QByteArray(20, 'c');
    std::vector<Seen> sent;
    for (int i = 0; i < 8; ++i) {
        const QByteArray payload = QByteArray::number(i).repeated(30);
        stream += encodeFrame(FrameKind::Data, 4, payload);
        sent.push_back({3, 4, payload});
    }
    const std::vector<Seen> seen = readAll(reader, {stream.left(50), stream.mid(50)});
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].stream, 2u); // the cut frame, filled with what came after it
    // Everything after it is a whole frame that was sent, ending with the last.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_NE(std::find(sent.begin(), sent.end(), seen[i]), sent.end()) << i;
    EXPECT_EQ(seen.back(), sent.back());
    EXPECT_GE(seen.size(), 6u);
}
