/*
 * Builds small MP4, RIFF, Ogg, APE and FLAC files in memory and checks what the tag parsers
 * report, for sound files and for ones that lie about their lengths. Each test sends its bytes
 * through collectAll, which returns a collector with formats, tags, facts and the chosen picture;
 * resultOf wraps the first three for lookup by key. Sizes are measured from finished bodies, so
 * nested structures are put together from the inside out. The two closing tests expect broken
 * input to end parsing without a crash.
 */
#include "app/services/media/tag_parsing.h"
#include "tests/app/services/media/tag_fixtures.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace test::tagbytes;

tags::Collector collectAll(const QByteArray& bytes, bool wantPicture = true) {
    tags::MemorySource source(bytes);
    tags::Collector collector(wantPicture);
    tags::collect(source, collector);
    return collector;
}

AudioTags resultOf(const tags::Collector& collector) {
    return AudioTags(collector.formats(), collector.tags(), collector.facts());
}

// The size counts its own eight header bytes too: a 5-byte body gives 13. A RIFF chunk, built
// further down, counts the body alone.
QByteArray box(const QByteArray& type, const QByteArray& body) {
    return be32(quint32(8 + body.size())) + type + body;
}

// The value starts 16 bytes into the box. The type decides how it is read: 1 carries text, 13 a
// JPEG picture, 21 a signed integer, and 0 raw bytes laid out as the item demands.
QByteArray data(quint32 type, const QByteArray& value) {
    return box("data", be32(type) + be32(0) + value);
}

// Four zero bytes precede the text of both mean and name. A known name gets the common key, as
// MusicBrainz Track Id becomes mbRecording; MYFIELD keeps its whole path.
QByteArray freeForm(const QByteArray& name, const QByteArray& value) {
    return box("----", box("mean", QByteArray(4, '\0') + "com.apple.iTunes") + box("name", QByteArray(4, '\0') + name) +
                           data(1, value));
}

QByteArray mp4File(bool metaHasVersion) {
    // In trkn, 00 04 and 00 0c give 4/12; the total in disk is zero, so just 4 is shown. The genre
    // number counts from one: 0x12 is 18, which is entry 17 of the ID3 list, Rock.
    const QByteArray items = box("\xa9nam", data(1, "T")) + box("trkn", data(0, QByteArray("\0\0\0\x04\0\x0c\0\0", 8))) +
                             box("disk", data(0, QByteArray("\0\0\0\x04\0\0", 6))) +
                             box("gnre", data(0, QByteArray("\0\x12", 2))) + box("cpil", data(21, QByteArray("\x01", 1))) +
                             box("tmpo", data(21, QByteArray("\xff\xfe", 2))) +
                             freeForm("MusicBrainz Track Id", "id1") + freeForm("MYFIELD", "v") +
                             box("covr", data(13, picture('c')));
    const QByteArray hdlr = box("hdlr", QByteArray(25, '\0'));
    // With metaHasVersion the children start four bytes later. The parser has to tell the two
    // layouts apart from the bytes, or it would misread the hdlr size and miss ilst.
    const QByteArray meta = box("meta", (metaHasVersion ? QByteArray(4, '\0') : QByteArray()) + hdlr + box("ilst", items));
    // A scale of 1000 units a second and a length of 12345 units make 12345 ms.
    const QByteArray mdhd = box("mdhd", QByteArray(12, '\0') + be32(1000) + be32(12345) + QByteArray(4, '\0'));
    return box("ftyp", "M4A \0\0\0\0") + box("moov", box("trak", box("mdia", mdhd)) + box("udta", meta)) +
           box("mdat", QByteArray(32, 'm'));
}

TEST(Mp4TagsTest, ItemsAndDuration) {
    for (bool metaHasVersion : {true, false}) {
        SCOPED_TRACE(metaHasVersion);
        const tags::Collector collected = collectAll(mp4File(metaHasVersion));
        const AudioTags result = resultOf(collected);
        EXPECT_EQ(result.formats(), QStringList{"MP4"});
        EXPECT_EQ(result["title"], "T");
        EXPECT_EQ(result["track"], "4/12");
        EXPECT_EQ(result["disc"], "4");
        EXPECT_EQ(result["genre"], "Rock");
        EXPECT_EQ(result["compilation"], "Yes");
        EXPECT_EQ(result["bpm"], "-2");
        EXPECT_EQ(result["mbRecording"], "id1");
        EXPECT_EQ(result["----:com.apple.iTunes:MYFIELD"], "v");
        EXPECT_EQ(result["picture"], "Front cover  \u00b7  image/jpeg  \u00b7  100 B");
        EXPECT_EQ(result.facts().value("durationMs"), 12345);
        EXPECT_EQ(collected.picture(), picture('c'));
    }
}

// Chunks start on even offsets, so an odd body is followed by a zero byte that the size leaves
// out: a 3-byte body is stored as size 3 and four bytes.
QByteArray chunk(const QByteArray& id, const QByteArray& body, bool pad = true) {
    return id + le32(quint32(body.size())) + body + (pad && (body.size() & 1) ? QByteArray(1, '\0') : QByteArray());
}

// A chunk of odd size without its pad byte is followed straight by the next chunk.
TEST(RiffTagsTest, FormatInfoAndUnpaddedChunk) {
    // The expected facts follow from these fields: 32000 bytes a second times 8 is a bitrate of
    // 256000, and the 64000 data bytes last 2000 ms.
    const QByteArray fmt = QByteArray("\x01\x00\x02\x00", 4) + le32(8000) + le32(32000) + QByteArray("\x04\x00\x10\x00", 4);
    const QByteArray info = "INFO" + chunk("INAM", "Name") + chunk("IART", QByteArray("Who\0", 4)) + chunk("IXYZ", "odd");
    // The junk body ends at offset 47, where LIST begins. Skipping to the even offset 48
    // regardless would land on its second letter and lose the title.
    const QByteArray body = "WAVE" + chunk("fmt ", fmt) + chunk("junk", "abc", false) + chunk("LIST", info) +
                            chunk("data", QByteArray(64000, '\0'));
    const tags::Collector collected = collectAll("RIFF" + le32(quint32(body.size())) + body);
    const AudioTags result = resultOf(collected);
    EXPECT_EQ(result.formats(), (QStringList{"RIFF", "RIFF INFO"}));
    EXPECT_EQ(result["title"], "Name");
    EXPECT_EQ(result["artist"], "Who");
    EXPECT_EQ(result["IXYZ"], "odd");
    EXPECT_EQ(result.tags().first().source, "RIFF INFO");
    EXPECT_EQ(result.facts(), (QMap<QString, qint64>{{"channels", 2}, {"sampleRate", 8000}, {"bitrate", 256000},
                                                     {"bitsPerSample", 16}, {"durationMs", 2000}}));
}

// A packet's length is stored as a run of 255s closed by a smaller number: 668 bytes give 255,
// 255, 158, and an exact multiple of 255 needs a final 0. The count of these entries is one byte,
// so a page can take at most 255 of them. The checksum is left zero, so the tests need a reader
// that accepts that.
QByteArray oggPage(quint32 serial, const QList<QByteArray>& packets) {
    QByteArray lacing, body;
    for (const QByteArray& packet : packets) {
        qsizetype left = packet.size();
        while (left >= 255) {
            lacing += char(255);
            left -= 255;
        }
        lacing += char(left);
        body += packet;
    }
    return "OggS" + QByteArray(2, '\0') + QByteArray(8, '\0') + le32(serial) + le32(0) + le32(0) + char(lacing.size()) +
           lacing + body;
}

// The prefix is what differs between containers: a packet marker in Ogg, nothing in FLAC. The
// lengths after it are little-endian even inside FLAC, whose own sizes are big-endian.
QByteArray vorbisComment(const QByteArray& prefix, const QList<QByteArray>& comments) {
    QByteArray out = prefix + le32(3) + "enc";
    out += le32(quint32(comments.size()));
    for (const QByteArray& comment : comments)
        out += le32(quint32(comment.size())) + comment;
    return out;
}

// Pages of a second stream between the first stream's pages are passed over.
TEST(OggTagsTest, OnlyTheFirstStreamIsRead) {
    const QByteArray ident = QByteArray("\x01vorbis") + le32(0) + char(1) + le32(48000) + le32(0) + le32(96000) +
                             le32(0) + QByteArray("\xb8\x01", 2);
    const QByteArray longComment = "COMMENT=" + QByteArray(600, 'x');
    const QByteArray file = oggPage(7, {ident}) + oggPage(9, {vorbisComment("\x03vorbis", {"TITLE=Wrong"})}) +
                            oggPage(7, {vorbisComment("\x03vorbis", {"TITLE=Right", "GENRE=(17)", "=skip", longComment})});
    const AudioTags result = resultOf(collectAll(file));
    EXPECT_EQ(result.formats(), QStringList{"Ogg Vorbis"});
    EXPECT_EQ(result["title"], "Right");
    EXPECT_EQ(result["genre"], "Rock");
    EXPECT_EQ(result["vendor"], "enc");
    EXPECT_EQ(result["comment"]->size(), 600);
    EXPECT_EQ(result.tags().first().source, "Vorbis comment");
    EXPECT_EQ(result.facts(), (QMap<QString, qint64>{{"channels", 1}, {"sampleRate", 48000}, {"bitrate", 96000}}));
}

// The size covers the value alone, not the key or its closing zero. Flag value 2 marks binary
// data, so Blob is shown as 2 B and not as zz.
QByteArray apeItem(const QByteArray& key, const QByteArray& value, quint32 flags = 0) {
    return le32(quint32(value.size())) + le32(flags) + key + char(0) + value;
}

TEST(ApeTagsTest, ItemsAndCovers) {
    // A cover value is a file name, a zero byte and the image. The size shown counts all of it, 6
    // + 100 = 106 B, but the picture handed out is the image alone. The back cover comes first and
    // is larger, yet the front one must win.
    const QByteArray items = apeItem("Cover Art (Back)", "b.jpg" + QByteArray(1, '\0') + picture('b', 2000), 2) +
                             apeItem("Cover Art (Front)", "f.jpg" + QByteArray(1, '\0') + picture('f'), 2) +
                             apeItem("Artist", QByteArray("X\0Y", 3)) + apeItem("Blob", "zz", 2);
    // The size covers the items and these 32 footer bytes. Going back from the end of the file by
    // that much leads to the first item, past the filler in front.
    const QByteArray footer = "APETAGEX" + le32(2000) + le32(quint32(items.size() + 32)) + le32(4) + le32(0) + QByteArray(8, '\0');
    const tags::Collector collected = collectAll(QByteArray(40, 'a') + items + footer);
    QStringList all;
    for (const AudioTag& tag : collected.tags())
        all.append(tag.toString());
    EXPECT_EQ(all, (QStringList{"picture=Picture  \u00b7  2.0 KB (APEv2)", "picture=Picture  \u00b7  106 B (APEv2)",
                                "artist=X; Y (APEv2)", "ape:Blob=2 B (APEv2)"}));
    EXPECT_EQ(collected.picture(), picture('f'));
}

// The declared length is passed apart from the image so that it can lie. The fields before the
// image take 45 bytes, so with a 100-byte picture the block has 145, the 0x91 written by hand in
// the truncation test.
QByteArray flacPictureBlock(quint32 type, const QByteArray& image, quint32 declaredLength) {
    return be32(type) + be32(9) + "image/png" + be32(4) + "desc" + be32(64) + be32(32) + be32(24) + be32(0) +
           be32(declaredLength) + image;
}

TEST(FlacTagsTest, CommentsAndPictures) {
    // The last entry is not valid Base64 and must add nothing: three pictures are given, two notes
    // expected.
    const QByteArray comments = vorbisComment("", {"ARTIST=A", "ALBUM_ARTIST=B",
                                                   "METADATA_BLOCK_PICTURE=" + flacPictureBlock(4, picture('m'), 100).toBase64(),
                                                   "METADATA_BLOCK_PICTURE=***"});
    const QByteArray pictureBlock = flacPictureBlock(3, picture('p'), 100);
    // The header is one byte, with 0x80 set on the last block, and a 24-bit length; mid(1) drops
    // the top byte of the 32-bit one, so bodies must stay below 16 MiB.
    const auto block = [](int type, const QByteArray& body, bool last = false) {
        const quint32 n = quint32(body.size());
        return char(type | (last ? 0x80 : 0)) + be32(n).mid(1) + body;
    };
    const QByteArray file = "fLaC" + block(4, comments) + block(6, pictureBlock, true) + QByteArray(20, 'a');
    const tags::Collector collected = collectAll(file);
    const AudioTags result = resultOf(collected);
    EXPECT_EQ(result.formats(), QStringList{"FLAC"});
    EXPECT_EQ(result["albumArtist"], "B");
    QStringList notes;
    for (const AudioTag& tag : result.tags())
        if (tag.key == "picture")
            notes.append(tag.value + " / " + tag.source);
    EXPECT_EQ(notes, (QStringList{"Back cover  \u00b7  image/png  \u00b7  desc  \u00b7  64\u00d732  \u00b7  100 B / Vorbis comment",
                                  "Front cover  \u00b7  image/png  \u00b7  desc  \u00b7  64\u00d732  \u00b7  100 B / FLAC"}));
    EXPECT_EQ(collected.picture(), picture('p'));
}

// Files cut short or built to lie about their lengths end their parser quietly. Under the
// sanitizers these also show that nothing is read outside the bytes there are.
TEST(HostileTagsTest, LyingLengthsEndQuietly) {
    const QByteArray ff8(8, '\xff');
    // The formats stay empty where nothing was recognised, and name the format where the header
    // was accepted and only the contents lie. Cases 22 to 24 are looked up by position after the
    // loop, so a row added before them shifts those checks.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList formats;
    } cases[] = {
        {"empty", {}, {}},
        {"short", QByteArray("ID3\x03\0", 5), {}},
        {"id3 huge size", QByteArray("ID3\x03\0\0", 6) + syncsafe(0x0fffffff) + frame("TIT2", text("x")).left(12), {"ID3v2.3"}},
        {"id3 unsync huge", QByteArray("ID3\x03\0\x80", 6) + syncsafe(0x0fffffff) + QByteArray(20, '\xff'), {"ID3v2.3"}},
        {"id3 frame past tag", id3(3, 0, QByteArray("TIT2") + be32(0x7fffffff) + QByteArray(2, '\0') + "abc"), {"ID3v2.3"}},
        {"id3 extended huge", id3(4, 0x40, syncsafe(0x0fffffff) + frame("TIT2", text("x"), 0, true)), {"ID3v2.4"}},
        {"id3 apic header only", id3(3, 0, frame("APIC", QByteArray("\0image/png", 10))), {"ID3v2.3"}},
        {"id3 apic no data", id3(3, 0, frame("APIC", QByteArray("\0image/png\0\x03", 12))), {"ID3v2.3"}},
        {"id3 v22 pic short", id3(2, 0, frame22("PIC", "\0JP")), {"ID3v2.2"}},
        {"id3 popm no rating", id3(3, 0, frame("POPM", "mail")), {"ID3v2.3"}},
        {"id3 compressed garbage", id3(3, 0, frame("TIT2", QByteArray(4, '\0') + "notzlib", 0x80)), {"ID3v2.3"}},
        {"mp4 64-bit size", box("ftyp", "M4A ") + be32(1) + "moov" + ff8, {}},
        {"mp4 deep", box("ftyp", "M4A ") + [] {
             // Each level of nesting costs only 8 bytes, so a small file can ask for great depth;
             // no MP4 format is expected from this one.
             QByteArray nest = box("ilst", {});
             for (int i = 0; i < 50; ++i)
                 nest = box("moov", nest);
             return nest;
         }(), {}},
        {"mp4 data past item", box("ftyp", "M4A ") + box("moov", box("udta", box("meta", QByteArray(4, '\0') + box("ilst", box("\xa9nam", be32(0xffffffff) + "data" + QByteArray(8, '\0')))))), {"MP4"}},
        {"mp4 mdhd huge", box("ftyp", "M4A ") + box("moov", box("mdhd", QByteArray(1, '\x01') + QByteArray(19, '\0') + be32(1) + ff8)), {}},
        {"ogg lacing without body", "OggS" + QByteArray(22, '\0') + char(255) + QByteArray(255, '\xff'), {}},
        {"flac comment counts", "fLaC" + QByteArray("\x84\x00\x00\x08", 4) + le32(0xffffffff) + le32(0xffffffff), {"FLAC"}},
        {"flac comment count only", "fLaC" + QByteArray("\x84\x00\x00\x0b", 4) + le32(0) + le32(0xffffffff) + "abc", {"FLAC"}},
        {"flac picture mime", "fLaC" + QByteArray("\x86\x00\x00\x08", 4) + be32(3) + be32(0xffffffff), {"FLAC"}},
        {"flac picture data", "fLaC" + QByteArray("\x86\x00\x00\x30", 4) + flacPictureBlock(3, {}, 0xffffffff), {"FLAC"}},
        {"riff huge chunk", "RIFF" + le32(0) + "WAVE" + QByteArray("LIST") + le32(0xffffffff) + "INFO", {"RIFF"}},
        {"riff info lies", "RIFF" + le32(0) + "WAVE" + chunk("LIST", "INFOINAM" + le32(0xfffffff0) + "x"), {"RIFF", "RIFF INFO"}},
        {"aiff infinite rate", "FORM" + be32(0) + "AIFF" + QByteArray("COMM") + be32(18) + QByteArray(6, '\x01') + QByteArray("\0\x10\x7f\xff", 4) + ff8, {"AIFF"}},
        {"aiff huge rate", "FORM" + be32(0) + "AIFF" + QByteArray("COMM") + be32(18) + QByteArray(6, '\x01') + QByteArray("\0\x10\x7f\xfe", 4) + ff8, {"AIFF"}},
        {"aiff tiny rate", "FORM" + be32(0) + "AIFF" + QByteArray("COMM") + be32(18) + QByteArray(6, '\x7f') + QByteArray("\0\x10\x3f\xde", 4) + ff8, {"AIFF"}},
        {"dsd pointer", "DSD " + QByteArray(16, '\0') + ff8, {}},
        {"ape huge", QByteArray(100, 'a') + "APETAGEX" + le32(2000) + le32(0xffffffff) + le32(0xffffffff) + QByteArray(12, '\0'), {}},
        {"ape items lie", QByteArray(100, 'a') + "APETAGEX" + le32(2000) + le32(40) + le32(0xffffffff) + QByteArray(12, '\0'), {"APEv2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool wantPicture : {false, true}) {
            const tags::Collector collected = collectAll(c.bytes, wantPicture);
            EXPECT_EQ(collected.formats(), c.formats);
            EXPECT_FALSE(collected.picture());
        }
    }
    // The AIFF rates that are not numbers set neither a rate nor a length.
    EXPECT_FALSE(collectAll(cases[22].bytes).facts().contains("sampleRate"));
    EXPECT_FALSE(collectAll(cases[23].bytes).facts().contains("durationMs"));
    // Exponent 0x3fde is 33 below the bias 0x3fff, so the rate is about 2^-32. Some 2^31 frames at
    // that rate would last about 2^63 seconds, which no longer fits 64 bits as milliseconds.
    EXPECT_FALSE(collectAll(cases[24].bytes).facts().contains("durationMs"));
}

// Every prefix of well-formed files: each cut ends some parser in the middle of a structure.
TEST(HostileTagsTest, EveryTruncationEndsQuietly) {
    const QByteArray files[] = {
        id3(3, 0x80, unsynchronised(frame("TIT2", text("t")) + frame("APIC", apic(3, picture('\xff'))))) + id3v1("a", "b", 1, 2),
        id3(4, 0x40, syncsafe(6) + QByteArray(2, '\0') + frame("TALB", QByteArray(4, '\0') + qCompress(text("z")).mid(4), 0x09, true)),
        mp4File(true),
                                oggPage(1, {QByteArray("OpusHead") + QByteArray(8, '\x02')}) + oggPage(1, {vorbisComment("OpusTags", {"A=b"})}),
                                "fLaC" + QByteArray("\x86\x00\x00\x91", 4) + flacPictureBlock(3, picture('p'), 100)};
    for (const QByteArray& file : files) {
        // The uncut file must yield tags, or a mistake in a builder would leave the loop below
        // cutting bytes that no parser recognises.
        const tags::Collector whole = collectAll(file);
        EXPECT_FALSE(whole.tags().isEmpty());
        // Nothing is compared here: passing means that each call returned. The work grows with the
        // square of the file size, so the files should stay small.
        for (qsizetype cut = 0; cut < file.size(); ++cut)
            (void)collectAll(file.left(cut));
    }
}

} // namespace
} // namespace parvolan
