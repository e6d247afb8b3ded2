/*
 * Checks three parts of the music screens without drawing them: the rectangles of the players, the
 * facts sheet made from a track's path and details, and the queue read from a folder. The geometry
 * cases pass a window size with insets and compare exact rectangles. The facts cases build their
 * input by hand through details() and tag(), pass it to TrackFacts::of, and find the resulting
 * lines by section title and label. Only the folder case touches the disk, in a temporary
 * directory. No state is shared between cases.
 */
#include "app/presentation/music/music_geometry.h"
#include "app/presentation/music/track_facts.h"
#include "app/presentation/music/velk_music.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(MusicGeometry, TheMiniPlayerIsCentredAtMost560WideAboveTheBottomBar) {
    // At 300 wide the 560 limit does not apply: 14 is kept free on both sides, so 300 - 28 = 272.
    // With no bottom bar the gap below is 12.
    EXPECT_EQ(velkMiniPlayerRect({300, 600}, 0, {}), QRectF(14, 600 - 12 - 72, 272, 72));
    // Here the limit holds and x is (1200 - 560) / 2 = 320. Above a bar of 60 the gap is 10
    // instead of 12, which gives the 70.
    EXPECT_EQ(velkMiniPlayerRect({1200, 800}, 60, {}), QRectF(320, 800 - 70 - 72, 560, 72));
    // The bottom inset adds to the gap, 30 + 12 = 42. QRectF::bottom() is y plus height, without
    // QRect's minus one.
    EXPECT_EQ(velkMiniPlayerRect({1200, 800}, 0, QMarginsF(0, 0, 0, 30)).bottom(), 800 - 42);
}

TEST(MusicGeometry, TheFullPlayerIsACardOnWideWindowsAndFillsNarrowOnes) {
    const VelkPlayerLayout wide = VelkPlayerLayout::of({1440, 900}, {});
    EXPECT_TRUE(wide.wide);
    // Centred on both axes: (1440 - 940) / 2 = 250 and (900 - 625) / 2 = 137.5.
    EXPECT_EQ(wide.surface, QRectF(250, 137.5, 940, 625));
    EXPECT_EQ(wide.art, QRectF(48, 111, 330, 330));
    // The art is placed relative to the surface, so its window position adds the surface's corner:
    // 250 + 48 = 298 and 137.5 + 111 = 248.5.
    EXPECT_EQ(wide.surfaceArt(), QRectF(298, 248.5, 330, 330));

    const VelkPlayerLayout narrow = VelkPlayerLayout::of({700, 900}, QMarginsF(0, 20, 0, 0));
    EXPECT_FALSE(narrow.wide);
    EXPECT_EQ(narrow.surface, QRectF(0, 0, 700, 900));
    // The band between 96 and 900 - 52 - 228 = 620 is 524 high; the art 484 square, centred in it.
    EXPECT_EQ(narrow.art, QRectF(108, 116, 484, 484));
    EXPECT_EQ(narrow.surfaceTopInset(), 20);

    const VelkPlayerLayout shortWindow = VelkPlayerLayout::of({700, 400}, {});
    // When the height leaves no room for the art, its width must end at zero and not go negative.
    EXPECT_EQ(shortWindow.art.width(), 0);
    EXPECT_EQ(VelkPlayerLayout::of({700, 900}, {}, 1.5).controlsHeight, 264);
}

AudioDetails details(const char* path, QStringList formats, QList<AudioTag> tags, QMap<QString, qint64> facts,
                     QVariantMap host = {}) {
    return AudioDetails(QLatin1String(path), AudioTags(formats, tags, facts), host, std::nullopt, std::nullopt);
}

AudioTag tag(const char* key, const QString& value) {
    return {QLatin1String(key), QLatin1String(key), value, QStringLiteral("ID3v2.4")};
}

// The pointer leads into facts.sections, so the facts must outlive it; nullptr means no section
// has that title.
const TrackFacts::Section* sectionOf(const TrackFacts& facts, const char* title) {
    for (const auto& section : facts.sections) {
        if (section.title == QLatin1String(title))
            return &section;
    }
    return nullptr;
}

// A missing section, a missing line and an empty value all come back as an empty string.
QString lineOf(const TrackFacts& facts, const char* section, const char* label) {
    if (const auto* found = sectionOf(facts, section)) {
        for (const auto& line : found->lines) {
            if (line.label == QLatin1String(label))
                return line.value;
        }
    }
    return {};
}

QStringList badges(const TrackFacts& facts) {
    QStringList texts;
    for (const auto& badge : facts.badges)
        texts.append(badge.text);
    return texts;
}

TEST(TrackFacts, AFileWithNothingKnownStillSaysWhatItIs) {
    // With no tags the title comes from the file name, its suffix dropped and the underscore
    // turned into a space.
    const TrackFacts facts = TrackFacts::of(QStringLiteral("/m/my_song.mp3"), details("/m/my_song.mp3", {}, {}, {}));
    EXPECT_EQ(facts.title, QStringLiteral("my song"));
    EXPECT_EQ(badges(facts), QStringList{QStringLiteral("MP3")});
    const auto* track = sectionOf(facts, "Track");
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->lines.isEmpty());
    EXPECT_EQ(track->emptyText, QStringLiteral("This file names no title, artist or album."));
    EXPECT_EQ(lineOf(facts, "Sound", "Format"), QStringLiteral("MP3"));
    EXPECT_EQ(lineOf(facts, "Sound", "Tags"), QStringLiteral("None found"));
    EXPECT_EQ(facts.tagHeading, QStringLiteral("All tags"));
    EXPECT_TRUE(facts.tags.isEmpty());

    // No details at all differs from details that are empty: known is false, and not even the
    // format badge or the Track section appears.
    const TrackFacts unknown = TrackFacts::of(QStringLiteral("/m/my_song.mp3"), std::nullopt);
    EXPECT_FALSE(unknown.known);
    EXPECT_TRUE(unknown.sections.isEmpty());
    EXPECT_TRUE(unknown.badges.isEmpty());
}

TEST(TrackFacts, BadgesAndQualityOfLosslessAndLossyFiles) {
    // 200'000 ms is 200 seconds, shown as 3:20. The 24 bits at 96 kHz earn HI-RES, while 16 bits
    // at 44.1 kHz below earn LOSSLESS.
    const QMap<QString, qint64> hires{{"durationMs", 200'000}, {"sampleRate", 96000}, {"bitsPerSample", 24}};
    const TrackFacts flac = TrackFacts::of(QStringLiteral("/m/a.flac"), details("/m/a.flac", {"FLAC"}, {}, hires));
    EXPECT_EQ(badges(flac), (QStringList{"FLAC", "HI-RES", "96 KHZ", "3:20"}));
    EXPECT_EQ(lineOf(flac, "Sound", "Quality"), QStringLiteral("24-bit  ·  96 kHz  ·  Hi-Res"));

    const QMap<QString, qint64> cd{{"durationMs", 200'000}, {"sampleRate", 44100}, {"bitsPerSample", 16}};
    const TrackFacts plain = TrackFacts::of(QStringLiteral("/m/a.flac"), details("/m/a.flac", {"FLAC"}, {}, cd));
    EXPECT_EQ(badges(plain), (QStringList{"FLAC", "LOSSLESS", "44.1 KHZ", "3:20"}));
    EXPECT_TRUE(lineOf(plain, "Sound", "Quality").endsWith(QStringLiteral("Lossless")));

    // Bitrate and sample rate arrive as strings in the host map, the duration as a number in the
    // facts, and both sources end up on one sheet. The sample rate of this lossy file shows in the
    // Quality line but gets no badge.
    const TrackFacts mp3 = TrackFacts::of(
        QStringLiteral("/m/a.mp3"),
        details("/m/a.mp3", {"ID3v2.3"}, {}, {{"durationMs", 200'000}}, {{"bitrate", "320000"}, {"sampleRate", "44100"}}));
    EXPECT_EQ(badges(mp3), (QStringList{"MP3", "320 KBPS", "3:20"}));
    EXPECT_EQ(lineOf(mp3, "Sound", "Quality"), QStringLiteral("44.1 kHz"));

    const TrackFacts m4a = TrackFacts::of(QStringLiteral("/m/a.m4a"),
                                          details("/m/a.m4a", {"MP4"}, {}, {}, {{"codec", "audio/mp4a-latm"}}));
    EXPECT_EQ(lineOf(m4a, "Sound", "Format"), QStringLiteral("AAC in M4A"));
}

TEST(TrackFacts, TrackLinesHeaderFileSectionLyricsAndTags) {
    QList<AudioTag> tags{tag("title", "Song"), tag("artist", "Band"), tag("albumArtist", "Band"), tag("album", "LP")};
    for (int i = 0; i < 8; ++i)
        tags.append(tag("comment", QStringLiteral("c%1").arg(i)));
    // Nine lines of text count as long lyrics. This tag is also the thirteenth: four named ones,
    // eight comments and the lyrics.
    tags.append(tag("lyrics", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9")));
    const AudioDetails d = details("/m/a.mp3", {"ID3v2.4"}, tags, {});
    const TrackFacts sheet = TrackFacts::of(QStringLiteral("/m/a.mp3"), d);
    EXPECT_EQ(sheet.subtitle, QStringLiteral("Band  ·  LP"));
    EXPECT_TRUE(lineOf(sheet, "Track", "Album artist").isEmpty()); // the same as the artist
    EXPECT_TRUE(lineOf(sheet, "Track", "Title").isEmpty());        // the header shows it
    EXPECT_TRUE(sectionOf(sheet, "File"));
    EXPECT_TRUE(sheet.longLyrics);
    EXPECT_EQ(sheet.tags.size(), 13);
    EXPECT_EQ(sheet.tagHeading, QStringLiteral("All tags  ·  13"));

    // With both flags off the sheet has no File section, and the title, which the header showed
    // before, becomes the first Track line.
    const TrackFacts embedded = TrackFacts::of(QStringLiteral("/m/a.mp3"), d, false, false);
    ASSERT_FALSE(sectionOf(embedded, "Track")->lines.isEmpty());
    EXPECT_EQ(sectionOf(embedded, "Track")->lines.first().label, QStringLiteral("Title"));
    EXPECT_FALSE(sectionOf(embedded, "File"));

    // Seven line breaks make eight lines, which is still not long; together with the nine above
    // this pins the limit.
    const AudioDetails seven = details("/m/a.mp3", {}, {tag("lyrics", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"))}, {});
    EXPECT_FALSE(TrackFacts::of(QStringLiteral("/m/a.mp3"), seven).longLyrics);
}

TEST(TrackFacts, TagGroupsByKey) {
    // Similar keys can part ways: discTotal belongs to album but trackTotal to track, and
    // encodingTime to dates but encodedBy to encoder. A key without a group of its own falls to
    // other.
    const std::pair<const char*, const char*> cases[] = {
        {"titleSortOrder", "title"}, {"albumArtist", "people"}, {"discTotal", "album"}, {"mood", "genre"},
        {"replayGainTrack", "loudness"}, {"mbTrackId", "identifiers"}, {"isrc", "identifiers"}, {"wwwUrl", "links"},
        {"originalDate", "dates"}, {"encodingTime", "dates"}, {"composer", "writers"}, {"trackTotal", "track"},
        {"encodedBy", "encoder"}, {"TXXX:Whatever", "other"},
    };
    for (const auto& [key, group] : cases)
        EXPECT_EQ(TrackFacts::tagGroup(QLatin1String(key)), QLatin1String(group)) << key;
}

// The queue of a song opened from its folder: the folder's audio files in the order people read
// names, nothing else.
TEST(VelkMusic, AFolderQueuesItsAudioFilesInNameOrder) {
    QTemporaryDir dir;
    // Plain text order would put 10 before 2, so these names show that numbers are compared by
    // value. The files stay empty, so only their names can decide what is audio.
    for (const char* name : {"10 ten.mp3", "2 two.flac", "1 one.ogg", "cover.jpg", "notes.txt", ".hidden.mp3"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name ends like a song must not enter the queue.
    QDir().mkpath(dir.filePath(QStringLiteral("sub.mp3")));
    EXPECT_EQ(VelkMusic::audioFilesOf(dir.path()),
              (QStringList{dir.filePath("1 one.ogg"), dir.filePath("2 two.flac"), dir.filePath("10 ten.mp3")}));
}

} // namespace
} // namespace parvolan
