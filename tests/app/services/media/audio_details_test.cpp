/*
 * Pins down how facts about an audio file are merged, labelled and cached. AudioDetails is built
 * straight from made-up tags, host facts and a size, so its getters can be tested without real
 * audio. The loader tests put a fake host and a counting tag reader behind AudioDetailsLoader and
 * judge its caching by the number of reads. The waveform tests cover the folding of values into
 * bars, then the loading and keeping of whole outlines.
 */
#include "app/services/media/audio_details.h"
#include "app/services/media/audio_waveforms.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

// Uses the key as the label too, since the tests that call this do not look at the label of a file
// tag.
AudioTag tag(const char* key, const char* value, const char* source = "ID3v2.4") {
    return {QLatin1String(key), QLatin1String(key), QString::fromUtf8(value), QLatin1String(source)};
}

// The inputs of one AudioDetails: the first three members become its AudioTags, while host and
// size are passed on their own. An empty one stands for a file about which nothing is known.
struct Made {
    QStringList formats;
    QList<AudioTag> tags;
    QMap<QString, qint64> facts;
    // Values may be numbers or text; the mono MP3 case gives its bit rate as "320000" and its
    // channels as 1.
    QVariantMap host;
    std::optional<qint64> size;
};

AudioDetails details(const char* path, const Made& m) {
    return AudioDetails(QLatin1String(path), AudioTags(m.formats, m.tags, m.facts), m.host, m.size, std::nullopt);
}

// The technical getters on the files the player meets: which name the codec takes, whether it
// counts as lossless or high resolution, and the short summary the player shows.
TEST(AudioDetails, NamesCodecsAndSummarisesTheSound) {
    const struct {
        const char* name;
        const char* path;
        Made made;
        const char* codec;
        bool lossless;
        bool hiRes;
        // A codec with the same name as the container is listed once, as in {"FLAC", "24-bit", "96
        // kHz"}, while M4A and AAC both appear. Stereo adds no entry; mono does.
        QStringList summary;
    } cases[] = {
        {"hi-res FLAC", "/m/a.flac",
         {{"FLAC"}, {}, {{"sampleRate", 96000}, {"bitsPerSample", 24}, {"channels", 2}}, {}, {}},
         "FLAC", true, true, {"FLAC", "24-bit", "96 kHz"}},
        {"CD FLAC", "/m/a.flac",
         {{"FLAC"}, {}, {{"sampleRate", 44100}, {"bitsPerSample", 16}, {"channels", 2}}, {}, {}},
         "FLAC", true, false, {"FLAC", "16-bit", "44.1 kHz"}},
        {"mono MP3", "/m/a.mp3",
         {{"ID3v2.3"}, {}, {}, {{"codec", "audio/mpeg"}, {"bitrate", "320000"}, {"sampleRate", "44100"}, {"channels", 1}}, {}},
         "MP3", false, false, {"MP3", "320 kbps", "44.1 kHz", "Mono"}},
        {"AAC in M4A", "/m/a.m4a", {{"MP4"}, {}, {}, {{"codec", "audio/mp4a-latm"}}, {}}, "AAC", false, false, {"M4A", "AAC"}},
        {"WAV the host calls raw", "/m/a.wav", {{}, {}, {}, {{"codec", "audio/raw"}}, {}}, "PCM", true, false, {"WAV", "PCM"}},
        {"MP4 the host calls raw", "/m/a.mp4", {{}, {}, {}, {{"codec", "audio/raw"}}, {}}, "MP4", false, false, {"MP4"}},
        {"no extension, no facts", "/m/track", {}, "Audio", false, false, {"Audio"}},
        {"Ogg Opus by its tags", "/m/a.ogg", {{"Ogg Opus"}, {}, {}, {{"codec", "audio/vorbis"}}, {}}, "Opus", false, false, {"OGG", "Opus"}},
        {"unknown media type", "/m/a.wv", {{}, {}, {}, {{"codec", "audio/x-unheard"}}, {}}, "WavPack", true, false, {"WV", "WavPack"}},
        {"bit rate from the size", "/m/a.mp3", {{}, {}, {{"durationMs", 100000}}, {}, 4'000'000}, "MP3", false, false,
         {"MP3", "320 kbps"}},
    };
    // Tags outrank the host's media type (Ogg Opus against audio/vorbis), and the extension helps
    // when that type is unknown or too vague. For the last case the bit rate is worked out:
    // 4,000,000 bytes * 8 / 100 s = 320,000 bit/s, shown as 320 kbps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioDetails d = details(c.path, c.made);
        EXPECT_EQ(d.codec(), QLatin1String(c.codec));
        EXPECT_EQ(d.lossless(), c.lossless);
        EXPECT_EQ(d.hiRes(), c.hiRes);
        EXPECT_EQ(d.summary(), c.summary);
    }
}

TEST(AudioDetails, LabelsRatesChannelsAndPositions) {
    EXPECT_EQ(AudioDetails::rateLabel(48000), QStringLiteral("48 kHz"));
    EXPECT_EQ(AudioDetails::rateLabel(44100), QStringLiteral("44.1 kHz"));
    EXPECT_EQ(AudioDetails::rateLabel(22050), QStringLiteral("22.05 kHz"));
    // A rate of zero counts as unknown and gives no label.
    EXPECT_FALSE(AudioDetails::rateLabel(0));
    // Passes the main text and an optional separate total, the two forms in which a track count
    // can arrive.
    const auto position = [](const char* main, std::optional<QString> total = std::nullopt) {
        return AudioDetails::positionLabel(QString::fromLatin1(main), total);
    };
    // A zero total is dropped but the number stays, while a zero number leaves no label at all.
    // Text that is not a plain number, such as "B2", is passed through.
    EXPECT_EQ(position("7/0"), QStringLiteral("7"));
    EXPECT_FALSE(position("0/12"));
    EXPECT_EQ(position("B2"), QStringLiteral("B2"));
    EXPECT_EQ(position("03"), QStringLiteral("3"));
    EXPECT_EQ(position("5", QStringLiteral("12")), QStringLiteral("5 of 12"));
    EXPECT_EQ(position(" 3 / 12 "), QStringLiteral("3 of 12"));
    // A total without a position is not enough for a label.
    EXPECT_FALSE(AudioDetails::positionLabel(std::nullopt, QStringLiteral("9")));

    // Six channels get the surround name, four fall back to a plain count, and zero gives no
    // label.
    const auto channels = [](qint64 n) { return details("/a.mp3", {{}, {}, {{"channels", n}}, {}, {}}).channelsLabel(); };
    EXPECT_EQ(channels(6), QStringLiteral("5.1 surround"));
    EXPECT_EQ(channels(4), QStringLiteral("4 channels"));
    EXPECT_FALSE(channels(0));
    // The PCM code stands in for a missing depth, only for lossless files, and never makes them hi-res.
    const AudioDetails wav = details("/a.wav", {{"RIFF"}, {}, {}, {{"pcmEncoding", 21}, {"sampleRate", 48000.4}}, {}});
    EXPECT_EQ(wav.bitDepthLabel(), QStringLiteral("24-bit"));
    // The host may report a fractional rate; 48000.4 comes back as the whole number 48000.
    EXPECT_EQ(wav.sampleRate(), 48000);
    EXPECT_FALSE(wav.hiRes());
}

// The file's own tags win over the host's facts; the host fills what the tags lack.
TEST(AudioDetails, TagsComeBeforeTheHostsFacts) {
    const AudioDetails d = details(
        "/m/a.mp3",
        {{"ID3v2.4"},
         {tag("artist", "Tagged"), tag("track", "5"), tag("trackTotal", "12"), tag("year", "Unknown"),
          tag("date", "2019-03-04T10:00:00Z"), tag("albumArtist", "Tagged")},
         {{"durationMs", 0}},
         {{"title", "  Live  "}, {"artist", "Host"}, {"album", "   "}, {"durationMs", "5000"}, {"genre", 7},
          {"composer", "Host composer"}, {"bitrate", "abc"}},
         {}});
    EXPECT_EQ(d.title(), QStringLiteral("Live"));
    EXPECT_EQ(d.artist(), QStringLiteral("Tagged"));
    EXPECT_FALSE(d.album());
    EXPECT_FALSE(d.genre()); // a number is no text
    // The track and its total are separate tags here and are joined into one label.
    EXPECT_EQ(d.trackLabel(), QStringLiteral("5 of 12"));
    // The year tag holds no year, so the date tag is tried next and its first four digits are
    // taken.
    EXPECT_EQ(d.year(), QStringLiteral("2019"));
    EXPECT_FALSE(d.duration()); // the tag reader's zero is present and wins
    // "abc" is no number and there is no size to work from, so nothing is left to give a bit rate.
    EXPECT_FALSE(d.bitrate());
    // The album artist equals the artist and the album is blank, so neither adds to the line.
    EXPECT_EQ(d.byline(), QStringLiteral("Tagged"));

    const QList<AudioTag> all = d.allTags();
    // The six file tags fill places 0 to 5, then the host's title and composer follow at 6 and 7.
    // The host's artist is left out because the file already has one.
    ASSERT_EQ(all.size(), 8); // no blank, repeated or non-text fact
    EXPECT_EQ(all[6], (AudioTag{QStringLiteral("title"), QStringLiteral("Title"), QStringLiteral("Live"), AudioDetails::kHostSource}));
    EXPECT_EQ(all[7].key, QStringLiteral("composer"));

    // A year may sit inside other text, but 999 and 2100 both fall outside the accepted range.
    for (const char* text : {"0999", "2100", "year 1999!"}) {
        const auto year = details("/a", {{}, {tag("year", text)}, {}, {}, {}}).year();
        // Wrapped in QByteArray to compare the characters; two char pointers would compare
        // addresses.
        if (QByteArray(text) == "year 1999!")
            EXPECT_EQ(year, QStringLiteral("1999"));
        else
            EXPECT_FALSE(year) << text;
    }
}

class AudioDetailsLoaderTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    // Counts calls to the tag reader, which is how the tests tell a cached answer from a new read.
    int m_reads = 0;
    // Read when the host is asked, so a test can change it before a load.
    QVariant m_hostAnswer = QVariantMap{{QStringLiteral("title"), QStringLiteral("From host")}};
    // Both callbacks capture the fixture, and the members they use are declared above, so these
    // exist before the loader and are destroyed after it.
    AudioDetailsLoader m_loader{[this](QString) -> Task<QVariant> { co_return m_hostAnswer; },
                                [this](QString path) -> Task<AudioTags> {
                                    ++m_reads;
                                    auto reading = AudioTags::read(path);
                                    co_return co_await std::move(reading);
                                }};

    // The QFile closes when the function returns, so the bytes are on disk before a test loads the
    // path.
    QString file(const QString& name, const QByteArray& bytes = "not really audio") {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
};

TEST_F(AudioDetailsLoaderTest, AnUnchangedFileIsReadOnceAndAChangedOneAgain) {
    const QString path = file(QStringLiteral("a.mp3"));
    const AudioDetails first = test::await(m_loader.load(path));
    EXPECT_EQ(first.title(), QStringLiteral("From host"));
    // The default content "not really audio" is 16 bytes long.
    EXPECT_EQ(first.size(), 16);
    test::await(m_loader.load(path));
    EXPECT_EQ(m_reads, 1);
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // Size and content stay the same and the time moves back by a minute, so a differing time
    // alone must cause a new read, even an older one.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    touched.close();
    test::await(m_loader.load(path));
    EXPECT_EQ(m_reads, 2);
    ASSERT_TRUE(m_loader.peek(path));
    EXPECT_EQ(m_loader.peek(path)->path(), path);
}

TEST_F(AudioDetailsLoaderTest, TheOldestOf49FilesLeavesBothMemories) {
    QStringList paths;
    for (int i = 0; i < 49; ++i)
        paths.append(file(QStringLiteral("%1.mp3").arg(i)));
    for (const QString& path : paths)
        test::await(m_loader.load(path));
    // After 49 loads the first file is gone and the second is still there, so 48 are kept.
    EXPECT_FALSE(m_loader.peek(paths.first()));
    EXPECT_TRUE(m_loader.peek(paths[1]));
    test::await(m_loader.load(paths.first()));
    // 49 first reads plus one more: the tags of the dropped file were forgotten too, not just its
    // finished details.
    EXPECT_EQ(m_reads, 50);
}

// A missing file fails the load, keeps nothing, and a host without an answer only leaves its facts out.
TEST_F(AudioDetailsLoaderTest, AMissingFileFailsAndAHostWithoutAnswerLeavesItsFactsOut) {
    EXPECT_THROW(test::await(m_loader.load(m_dir.filePath(QStringLiteral("gone.mp3")))), std::exception);
    EXPECT_FALSE(m_loader.peek(m_dir.filePath(QStringLiteral("gone.mp3"))));
    m_hostAnswer = QVariant();
    const AudioDetails details = test::await(m_loader.load(file(QStringLiteral("my_song.mp3"))));
    EXPECT_TRUE(details.info().isEmpty());
    // With neither tags nor host facts, the codec name comes from the extension.
    EXPECT_EQ(details.codec(), QStringLiteral("MP3"));
}

TEST(AudioWaveforms, FoldsValuesIntoBarsRoundingOutward) {
    const QList<double> ten{0.1, 0.9, 0.3, 0.2, 0.5, 0.4, 0.05, 0.6, 0.7, 0.8};
    // Bars cover 0..2, 2..4, 5..7, 7..9 (ends exclusive, rounded outward).
    EXPECT_EQ(AudioWaveforms::fold(ten, 4), (QList<double>{0.9, 0.5, 0.6, 0.8}));
    // With fewer values than bars a value is repeated: each of the four bars covers half a value.
    EXPECT_EQ(AudioWaveforms::fold({0.2, 0.7}, 4), (QList<double>{0.2, 0.2, 0.7, 0.7}));
    EXPECT_TRUE(AudioWaveforms::fold(ten, 0).isEmpty());
    EXPECT_TRUE(AudioWaveforms::fold({}, 4).isEmpty());
    // Values below zero are raised to zero.
    EXPECT_EQ(AudioWaveforms::fold({-0.5}, 1), QList<double>{0.0});
}

// Only a list of exactly 160 numbers is an outline; a second request of the path is kept.
TEST(AudioWaveforms, TakesOnlyAWholeOutlineAndKeepsIt) {
    int calls = 0;
    QVariant answer;
    // Captures by reference, so each load sees the answer set just before it; calls and answer are
    // declared first and outlive the object.
    AudioWaveforms waveforms([&](QString, int bars) -> Task<QVariant> {
        ++calls;
        EXPECT_EQ(bars, 160);
        co_return answer;
    });
    QVariantList values;
    for (int i = 0; i < 159; ++i)
        values.append(0.5);
    answer = values;
    EXPECT_FALSE(test::await(waveforms.load(QStringLiteral("/a.mp3"))));
    // The 160th value completes the outline and is above the range on purpose: it must come back
    // as 1.0.
    values.append(2.0);
    answer = values;
    const auto wave = test::await(waveforms.load(QStringLiteral("/b.mp3")));
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->size(), 160);
    EXPECT_EQ(wave->last(), 1.0);
    test::await(waveforms.load(QStringLiteral("/b.mp3")));
    // One call for each path; the repeated load of /b.mp3 was answered from memory, until the
    // cache is cleared below.
    EXPECT_EQ(calls, 2);
    waveforms.clearMemoryCache();
    test::await(waveforms.load(QStringLiteral("/b.mp3")));
    EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace parvolan
