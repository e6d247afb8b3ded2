/*
 * Checks how ID3v2.2, 2.3, 2.4 and ID3v1 tags become entries and a chosen picture, and how the
 * shared text routines name and format values. The ID3 tests build a tag with the fixture
 * functions, run it through a collector and compare the entries, mostly looked up by key. Frames
 * are wrapped from the inside out: body, frame header, tag header. Unsynchronisation is applied
 * over all frames for a 2.3 tag, but inside the single frame for 2.4.
 */
#include "app/services/media/tag_parsing.h"
#include "tests/app/services/media/tag_fixtures.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace test::tagbytes;

tags::Collector collectBytes(const QByteArray& bytes, bool wantPicture = false) {
    tags::MemorySource source(bytes);
    tags::Collector collector(wantPicture);
    tags::collect(source, collector);
    return collector;
}

// The first match in reading order is returned, so where two tags give the same key this is the
// earlier one.
std::optional<AudioTag> entry(const tags::Collector& collector, const QString& key) {
    for (const AudioTag& tag : collector.tags())
        if (tag.key == key)
            return tag;
    return std::nullopt;
}

// Low byte first, behind the mark FF FE: H becomes 48 00. The high byte is wrapped in a QByteArray
// because adding two chars would sum them as integers.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xff\xfe", 2);
    for (QChar c : text)
        bytes += char(c.unicode() & 0xff) + QByteArray(1, char(c.unicode() >> 8));
    return bytes;
}

struct FrameCase {
    const char* name;
    QByteArray frames;
    QString key;
    QString label;
    QString value;
};

// What each kind of ID3v2.3 frame becomes.
TEST(Id3FramesTest, EachFrameKindGivesItsEntry) {
    // Literals with a zero byte inside need their length spelled out, or they would end there.
    // POPM holds an owner, a rating byte and a counter: 0xc4 is 196, shown as four stars of five,
    // and 00 00 01 00 counts 256 plays. TIPL strings are read in pairs, so the fifth, Solo, stands
    // alone. PRIV shows the size of its 2000 data bytes without the owner.
    const FrameCase cases[] = {
        {"txxx common", frame("TXXX", text(QByteArray("replaygain_track_gain\0-6.5 dB", 29))), "replayGainTrack",
         "Replay gain (track)", "-6.5 dB"},
        {"txxx free", frame("TXXX", text(QByteArray("My Field\0a\0b", 12))), "TXXX:My Field", "My Field", "a; b"},
        {"tcon refs", frame("TCON", text("(13)(RX)")), "genre", "Genre", "Pop, Remix"},
        {"tcon mixed", frame("TCON", text("(17)(RX)Live")), "genre", "Genre", "Rock, Remix, Live"},
        {"tcon number", frame("TCON", text("9")), "genre", "Genre", "Metal"},
        {"popm", frame("POPM", QByteArray("\0\xc4", 2)), "rating", "Rating", "\u2605\u2605\u2605\u2605\u2606  (196/255)"},
        {"popm mail count", frame("POPM", QByteArray("a@b\0\x20\x00\x00\x01\x00", 9)), "playCount", "Plays", "256"},
        {"comm", frame("COMM", QByteArray("\0eng", 4) + QByteArray("note\0hello", 10)), "comment",
         "Comment (note) [eng]", "hello"},
        {"comm xxx", frame("COMM", QByteArray("\0xxx", 4) + QByteArray("\0hi", 3)), "comment", "Comment", "hi"},
        {"comm itunes", frame("COMM", QByteArray("\0eng", 4) + QByteArray("iTunNORM\0 0A", 12)), "iTunesNormalization",
         "iTunes volume", "0A"},
        {"uslt", frame("USLT", QByteArray("\0deu", 4) + QByteArray("\0la la", 6)), "lyrics", "Lyrics [deu]", "la la"},
        {"tipl pairs", frame("TIPL", text(QByteArray("Producer\0Ann\0Mix\0Bo\0Solo", 24))), "involvedPeople",
         "Involved people", "Producer: Ann; Mix: Bo; Solo"},
        {"utf16 bom", frame("TIT2", char(1) + utf16le(QStringLiteral("H\u00e9"))), "title", "Title", "H\u00e9"},
        {"utf16 be", frame("TPE1", QByteArray("\x02\x00O\x00k", 5)), "artist", "Artist", "Ok"},
        {"utf8", frame("TALB", QByteArray("\x03" "Caf\xc3\xa9", 6)), "album", "Album", "Caf\u00e9"},
        {"two strings", frame("TPE1", text(QByteArray("A\0B", 3))), "artist", "Artist", "A; B"},
        {"url", frame("WOAR", QByteArray("http://a")), "artistUrl", "Artist web page", "http://a"},
        {"wxxx", frame("WXXX", QByteArray("\0\0http://b", 10)), "WXXX:", "Web page", "http://b"},
        {"ufid", frame("UFID", QByteArray("http://musicbrainz.org\0abc", 26)), "mbRecording", "MusicBrainz recording", "abc"},
        {"priv", frame("PRIV", QByteArray("owner\0", 6) + QByteArray(2000, 'x')), "PRIV:owner", "Private data (owner)", "2.0 KB"},
        {"sylt", frame("SYLT", QByteArray("\0eng\x02\x01", 6) + QByteArray("one\0\0\0\0\x10two\0\0\0\0\x20", 16)),
         "syncedLyrics", "Lyrics (timed)", "one\ntwo"},
        {"unknown", frame("GEOB", QByteArray(10, 'g')), "id3:GEOB", "GEOB", "10 B"},
        {"unknown text", frame("TZZZ", text("zz")), "TZZZ", "TZZZ", "zz"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tags::Collector collected = collectBytes(id3(3, 0, c.frames) + QByteArray(64, 'a'));
        ASSERT_EQ(collected.formats(), QStringList{QStringLiteral("ID3v2.3")});
        const std::optional<AudioTag> tag = entry(collected, c.key);
        ASSERT_TRUE(tag.has_value());
        EXPECT_EQ(tag->label, c.label);
        EXPECT_EQ(tag->value, c.value);
        EXPECT_EQ(tag->source, QStringLiteral("ID3v2.3"));
    }
}

// Version 2.2 identifiers are mapped to their later names and read the same way.
TEST(Id3FramesTest, Version22FramesAreMapped) {
    // A 2.2 frame has a three-letter identifier, a three-byte size and no flags. PIC also names
    // its image type in three letters, so PNG has to come out as image/png; the zero byte before
    // the image is an empty description.
    const QByteArray frames = frame22("TT2", text("Song")) + frame22("GP1", text("Set")) +
                              frame22("IPL", text(QByteArray("Producer\0Ann\0Mix\0Bo", 19))) +
                              frame22("PIC", QByteArray("\0PNG\x03", 5) + QByteArray("\0", 1) + picture('p'));
    const tags::Collector collected = collectBytes(id3(2, 0, frames), true);
    EXPECT_EQ(entry(collected, "title")->value, "Song");
    EXPECT_EQ(entry(collected, "grouping")->label, "Grouping");
    EXPECT_EQ(entry(collected, "involvedPeople")->value, "Producer: Ann; Mix: Bo");
    EXPECT_EQ(entry(collected, "picture")->value, "Front cover  \u00b7  image/png  \u00b7  100 B");
    EXPECT_EQ(collected.picture(), picture('p'));
}

// Unsynchronisation over a whole 2.3 tag: the 0x00 after each 0xFF must go before the frames
// are read, or the byte-order mark and the picture bytes come out wrong.
TEST(Id3FramesTest, TagUnsynchronisationIsUndone) {
    const QByteArray art = picture('\xff', 80) + picture('q', 20);
    // Frame sizes are written before the zeros are added, so they count restored bytes, while the
    // tag size counts stored ones. The 80 bytes of 0xFF in the picture grow to 160 in the tag.
    const QByteArray frames = frame("TIT2", char(1) + utf16le(QStringLiteral("Hi"))) + frame("APIC", apic(3, art));
    const tags::Collector collected = collectBytes(id3(3, 0x80, unsynchronised(frames)), true);
    EXPECT_EQ(entry(collected, "title")->value, "Hi");
    EXPECT_EQ(collected.picture(), art);
}

// Version 2.4: an extended header, frame unsynchronisation with a data length indicator, a
// compressed frame, and a size whose top bits say it is not syncsafe.
TEST(Id3FramesTest, Version24FrameFlags) {
    // The extended header's size includes its own four bytes: 4 + 2 = 6.
    const QByteArray extended = syncsafe(6) + QByteArray("\x01\x00", 2);
    const QByteArray unsyncedTitle = unsynchronised(char(1) + utf16le(QStringLiteral("Hi")));
    // qCompress puts a four-byte length before the zlib stream; mid(4) leaves the bare stream.
    const QByteArray compressed = qCompress(text("Zipped")).mid(4);
    // The size bytes 00 00 01 80 mean 384 as a plain number: the encoding byte and 383 characters.
    // Taken as seven bits a byte they would give 128, and the next frame would be looked for among
    // the s characters. TPE1 follows to show that the walk goes on at the right place.
    const QByteArray plainSized = QByteArray("TIT3") + QByteArray("\x00\x00\x01\x80", 4) + QByteArray(2, '\0') + text(QByteArray(383, 's'));
    // Flag 0x02 marks unsynchronised data, 0x08 compressed data and 0x01 a four-byte data length
    // in front, so both 0x03 and 0x09 need those four bytes skipped. They say zero here, and the
    // values must still come out.
    const QByteArray frames = extended + frame("TIT2", QByteArray(4, '\0') + unsyncedTitle, 0x03, true) +
                              frame("TALB", QByteArray(4, '\0') + compressed, 0x09, true) + plainSized +
                              frame("TPE1", text("After"), 0, true);
    const tags::Collector collected = collectBytes(id3(4, 0x40, frames));
    EXPECT_EQ(entry(collected, "title")->value, "Hi");
    EXPECT_EQ(entry(collected, "album")->value, "Zipped");
    EXPECT_EQ(entry(collected, "subtitle")->value.size(), 383);
    EXPECT_EQ(entry(collected, "artist")->value, "After");
}

// A compressed frame that inflates past the frame cap is a failed inflation, not 100 MiB in memory.
TEST(Id3FramesTest, CompressedFrameMayNotInflatePastItsCap) {
    // The body inflates to 5 MiB plus the encoding byte, and the four zero bytes before it
    // announce nothing of that, so the cap has to act on what comes out. The frame's stored size
    // is true and leads on to TPE1.
    const QByteArray bomb = qCompress(text(QByteArray(5 * 1024 * 1024, 'z'))).mid(4);
    const QByteArray frames = frame("TIT2", QByteArray(4, '\0') + bomb, 0x80) + frame("TPE1", text("Next"));
    const tags::Collector collected = collectBytes(id3(3, 0, frames));
    EXPECT_FALSE(entry(collected, "title"));
    EXPECT_EQ(entry(collected, "artist")->value, "Next");
}

// ID3v1 sits after everything else, so a leading ID3v2 value wins a lookup; an identical value is kept once.
TEST(Id3FramesTest, LeadingId3v2WinsOverId3v1) {
    // Band stands in both tags and is listed once, while Short differs from the long title and is
    // kept as a second one. The blank ID3v1 album and comment give no entries.
    const QByteArray file = id3(3, 0, frame("TIT2", text("Long title")) + frame("TPE1", text("Band"))) +
                            QByteArray(500, 'a') + id3v1("Short", "Band", 5, 17);
    tags::MemorySource source(file);
    tags::Collector collected;
    tags::collect(source, collected);
    const AudioTags result(collected.formats(), collected.tags(), collected.facts());
    EXPECT_EQ(result.formats(), (QStringList{"ID3v2.3", "ID3v1"}));
    EXPECT_EQ(result["title"], "Long title");
    QStringList all;
    for (const AudioTag& tag : result.tags())
        all.append(tag.toString());
    EXPECT_EQ(all, (QStringList{"title=Long title (ID3v2.3)", "artist=Band (ID3v2.3)", "title=Short (ID3v1)",
                                "year=1999 (ID3v1)", "track=5 (ID3v1)", "genre=Rock (ID3v1)"}));
}

// A tag of an unknown version is skipped whole, and the container after it is still found.
TEST(Id3FramesTest, UnknownVersionIsSkippedByItsSize) {
    // The length 0x22 is 34 bytes: 10 + 8 + 16. The packed middle starts with 20 bits of rate,
    // 0x0ac44 or 44100, then 3 bits for channels less one and 5 for sample bits less one. The last
    // 36 bits are the samples, 0x6baa8 or 441000, which last 10000 ms.
    const QByteArray streamInfo = QByteArray("\x80\x00\x00\x22", 4) + QByteArray(10, '\0') +
                                  // 44,100 Hz, 2 channels, 16 bits, 441,000 samples
                                  QByteArray("\x0a\xc4\x42\xf0\x00\x06\xba\xa8", 8) + QByteArray(16, '\0');
    // Ten header bytes and 20 of body are stepped over, so fLaC is found at offset 30.
    const tags::Collector collected = collectBytes(id3(5, 0, QByteArray(20, 'x')) + "fLaC" + streamInfo);
    EXPECT_EQ(collected.formats(), QStringList{"FLAC"});
    EXPECT_EQ(collected.facts().value("durationMs"), 10000);
    EXPECT_EQ(collected.facts().value("sampleRate"), 44100);
    EXPECT_EQ(collected.facts().value("channels"), 2);
    EXPECT_EQ(collected.facts().value("bitsPerSample"), 16);
}

// The front cover beats other kinds whatever the order; among equals the first wins; a picture
// too small to be one is refused and the earlier choice stays.
TEST(Id3FramesTest, PictureChoice) {
    // Kind 3 is the front cover, 4 the back and 0 other. The refused picture has 40 bytes, under
    // the limit of 64, though its kind would win.
    const struct {
        const char* name;
        QByteArray frames;
        QByteArray chosen;
    } cases[] = {
        {"front wins", frame("APIC", apic(4, picture('a'))) + frame("APIC", apic(3, picture('b'))) +
                           frame("APIC", apic(3, picture('c'))),
         picture('b')},
        {"tiny refused", frame("APIC", apic(4, picture('a'))) + frame("APIC", apic(3, picture('b', 40))), picture('a')},
        {"other before rest", frame("APIC", apic(8, picture('a'))) + frame("APIC", apic(0, picture('b'))), picture('b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collectBytes(id3(3, 0, c.frames), true).picture(), c.chosen);
        EXPECT_FALSE(collectBytes(id3(3, 0, c.frames), false).picture());
    }
}

TEST(TagTextTest, SharedRoutines) {
    // The window's one size rule, decimal: a picture's size reads as the file pages read it.
    EXPECT_EQ(tags::kb(0), "0 B");
    EXPECT_EQ(tags::kb(999), "999 B");
    EXPECT_EQ(tags::kb(1500), "1.5 KB");
    EXPECT_EQ(tags::kb(1048576), "1.0 MB");
    EXPECT_EQ(tags::kb(1500000), "1.5 MB");
    EXPECT_EQ(tags::genre("(17)Rock"), "Rock");
    // No genre has this number, so it comes back without its brackets.
    EXPECT_EQ(tags::genre("(200)"), "200");
    EXPECT_EQ(tags::genre("Ambient"), "Ambient");
    EXPECT_EQ(tags::genreName(191), "Psybient");
    EXPECT_EQ(tags::genreName(79), "Hard Rock");
    // Case, outer spaces and the kind of separator do not matter for a known name. An unknown one
    // keeps its key as given and just gets a readable label.
    const tags::CommonName hit = tags::commonName(" album-artist ");
    EXPECT_EQ(hit.key, "albumArtist");
    EXPECT_EQ(hit.label, "Album artist");
    const tags::CommonName miss = tags::commonName("REPLAY_SOURCE");
    EXPECT_EQ(miss.key, "REPLAY_SOURCE");
    EXPECT_EQ(miss.label, "Replay source");
    EXPECT_FALSE(miss.known);
}

} // namespace
} // namespace parvolan
