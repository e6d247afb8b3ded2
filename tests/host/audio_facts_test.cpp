/*
 * Checks what the host reads out of audio files: tags, stream facts, media types and a loudness
 * outline for drawing bars. The sounds are generated by running ffmpeg into a temporary folder
 * that goes when the test ends, and a test that needs a sound ffmpeg cannot write is skipped, not
 * failed. Two tests call the media functions directly on those files and a third checks codec
 * names alone. The last asks the same questions over the method channel, where clamping, the
 * default bar count and the kept files come in.
 */
#include "host/media/audio_facts.h"
#include "host/media_tools.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Makes `name` in `folder` with ffmpeg from a generated source; "" when ffmpeg cannot.
QString make(const QTemporaryDir& folder, const QString& name, const QStringList& arguments) {
    const QString path = folder.filePath(name);
    QProcess process;
    // ffmpeg applies options to the file named after them, so `arguments` must bring its input
    // first and output options after it; the path comes last. With -y an existing file is replaced
    // without a question that would hold the process until the timeout.
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments + QStringList{path});
    // waitForFinished is false both when ffmpeg could not be started and when it ran past a
    // minute, so a machine without ffmpeg ends up here too.
    const bool made = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return made ? path : QString();
}

// The list ends in an output option (-ac), so callers can append further output options such as a
// codec or a bit rate, but not another input.
QStringList sine(double seconds, int rate = 44100, int channels = 2) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=330:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
            QStringLiteral("-ac"), QString::number(channels)};
}

// What FFmpeg reads of files of each common kind: tags trimmed of blanks, the length as text and
// as whole microseconds, the first audio stream's rate, channels, depth and media type.
TEST(AudioFacts, ReadsTagsAndStreamFactsOfCommonKinds) {
    QTemporaryDir folder;
    // A title with blanks on both sides shows the trimming; an album of blanks shows that a tag
    // with nothing left is dropped.
    const QStringList tagged = {QStringLiteral("-metadata"), QStringLiteral("title=  Song  "), QStringLiteral("-metadata"),
                                QStringLiteral("artist=Band"), QStringLiteral("-metadata"), QStringLiteral("album=   ")};
    const struct {
        const char* name;
        QStringList arguments;
        const char* codec;
        qint64 rate;
        int channels;
        const char* bits; // "" when none is reported
    } cases[] = {
        {"tagged.mp3", sine(3.5) + tagged + QStringList{QStringLiteral("-b:a"), QStringLiteral("128k")}, "audio/mpeg", 44100, 2, ""},
        {"hires.flac", sine(1, 96000) + QStringList{QStringLiteral("-sample_fmt"), QStringLiteral("s32")} + tagged, "audio/flac", 96000, 2, "24"},
        {"mono.m4a", sine(1, 48000, 1) + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")}, "audio/mp4a-latm", 48000, 1, ""},
        {"pcm.wav", sine(1, 22050, 1), "audio/raw", 22050, 1, "16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = make(folder, QLatin1String(c.name), c.arguments);
        // Skipping returns from the whole test, so one kind ffmpeg cannot write also leaves out
        // the kinds after it and the tag checks below.
        if (path.isEmpty())
            GTEST_SKIP() << "ffmpeg cannot write " << c.name << " here";
        const QVariantMap info = media::audioInfo(path);
        EXPECT_EQ(info.value(QStringLiteral("codec")).toString(), QLatin1String(c.codec));
        EXPECT_EQ(info.value(QStringLiteral("streamSampleRate")), QVariant(c.rate));
        // The rate is reported twice: as a number under streamSampleRate and as text here, which
        // is why the expected value is turned into a string.
        EXPECT_EQ(info.value(QStringLiteral("sampleRate")), QVariant(QString::number(c.rate)));
        EXPECT_EQ(info.value(QStringLiteral("channels")), QVariant(c.channels));
        // A missing key also reads as "", so this holds whether the depth is left out or empty.
        EXPECT_EQ(info.value(QStringLiteral("bitsPerSample")).toString(), QLatin1String(c.bits));
        EXPECT_EQ(info.value(QStringLiteral("hasArt")), QVariant(false));
        // The type is checked by itself because toLongLong below would also convert a smaller
        // integer or a numeric string.
        EXPECT_EQ(info.value(QStringLiteral("streamBitrate")).typeId(), QMetaType::LongLong);
        EXPECT_GT(info.value(QStringLiteral("streamBitrate")).toLongLong(), 0);
    }
    const QVariantMap mp3 = media::audioInfo(folder.filePath(QStringLiteral("tagged.mp3")));
    EXPECT_EQ(mp3.value(QStringLiteral("title")), QVariant(QStringLiteral("Song")));
    EXPECT_EQ(mp3.value(QStringLiteral("artist")), QVariant(QStringLiteral("Band")));
    EXPECT_FALSE(mp3.contains(QStringLiteral("album"))); // blanks only
    EXPECT_NEAR(mp3.value(QStringLiteral("durationMs")).toString().toLongLong(), 3500, 60);
    // The same 60 ms of tolerance as above, in microseconds: 3.5 s is 3.5e6 and 60 ms is 6e4.
    EXPECT_NEAR(double(mp3.value(QStringLiteral("streamDurationUs")).toLongLong()), 3.5e6, 6e4);
    EXPECT_EQ(media::audioInfo(folder.filePath(QStringLiteral("hires.flac"))).value(QStringLiteral("title")),
              QVariant(QStringLiteral("Song")));

    // Not a medium at all, or no file: only the art flag.
    QFile text(folder.filePath(QStringLiteral("notes.mp3")));
    // The name ends in .mp3 but the content is 2000 letters, so an answer taken from the extension
    // would fail. Closing the file writes it out before it is read by path.
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(2000, 'x'));
    text.close();
    // The whole map is compared, so any further key in the answer fails the test.
    const QVariantMap none{{QStringLiteral("hasArt"), false}};
    EXPECT_EQ(media::audioInfo(text.fileName()), none);
    EXPECT_EQ(media::audioInfo(folder.filePath(QStringLiteral("gone.mp3"))), none);
}

TEST(AudioFacts, MediaTypesOfCodecNames) {
    EXPECT_EQ(media::codecMediaType(QStringLiteral("pcm_s24le")), QStringLiteral("audio/raw"));
    EXPECT_EQ(media::codecMediaType(QStringLiteral("mp3")), QStringLiteral("audio/mpeg"));
    // A name with no media type of its own is passed on behind "audio/", while an empty one
    // becomes "unknown".
    EXPECT_EQ(media::codecMediaType(QStringLiteral("adpcm_ima_qt")), QStringLiteral("audio/adpcm_ima_qt"));
    EXPECT_EQ(media::codecMediaType(QString()), QStringLiteral("audio/unknown"));
}

// A file loud in its second half only: the bars follow its loudness, the loudest is exactly 1,
// and a silent file has no outline.
TEST(AudioFacts, TheWaveformFollowsLoudnessRelativeToTheLoudestWindow) {
    QTemporaryDir folder;
    // The backslashes reach ffmpeg and keep its filter parser from taking the commas inside the
    // expression as separators between filters.
    const QString steps = make(folder, QStringLiteral("steps.wav"),
                               {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("aevalsrc=if(lt(t\\,1)\\,0.1\\,0.8)*sin(2*PI*440*t):s=8000:d=2")});
    const QString silent = make(folder, QStringLiteral("silent.wav"),
                                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("anullsrc=r=8000:cl=mono"), QStringLiteral("-t"), QStringLiteral("1")});
    if (steps.isEmpty() || silent.isEmpty())
        GTEST_SKIP() << "ffmpeg cannot write test sounds here";
    // Two seconds in 16 bars is 0.125 s a bar, so the step at 1 s falls between bars 7 and 8. The
    // quiet half comes to 0.1 / 0.8 = 0.125 of the loudest. The two bars beside the step are left
    // unchecked.
    const auto bars = media::waveform(steps, 16);
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->size(), 16);
    EXPECT_DOUBLE_EQ(*std::max_element(bars->cbegin(), bars->cend()), 1.0);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR((*bars)[i], 0.125, 0.02) << "bar " << i;
    for (int i = 9; i < 16; ++i)
        EXPECT_NEAR((*bars)[i], 1.0, 0.02) << "bar " << i;
    EXPECT_FALSE(media::waveform(silent, 16));
    EXPECT_FALSE(media::waveform(folder.filePath(QStringLiteral("gone.wav")), 16));
}

// Over the channel: bars clamped to 16..1024, the outline kept as a file per version and bar count.
TEST(AudioFacts, TheChannelAnswersFactsAndKeepsWaveformsPerBarCount) {
    QTemporaryDir folder;
    const QString song = make(folder, QStringLiteral("song.flac"), sine(2, 8000, 1));
    if (song.isEmpty())
        GTEST_SKIP() << "ffmpeg cannot write a FLAC here";
    toolkit::Messenger messenger;
    MediaTools::Options options;
    options.folder = folder.filePath(QStringLiteral("cache"));
    MediaTools tools(messenger.hostEnd(), options);
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/media_tools"));
    const auto call = [&](const char* method, QVariantMap arguments) {
        return test::await(channel.call(QLatin1String(method), QVariant(arguments)));
    };
    const QVariantMap info = call("audioInfo", {{QStringLiteral("path"), song}}).toMap();
    EXPECT_EQ(info.value(QStringLiteral("codec")), QVariant(QStringLiteral("audio/flac")));

    EXPECT_EQ(call("waveform", {{QStringLiteral("path"), song}, {QStringLiteral("bars"), 4}}).toList().size(), 16);
    // Without a bar count the answer has 96 bars; the request for 4 above was raised to 16.
    EXPECT_EQ(call("waveform", {{QStringLiteral("path"), song}}).toList().size(), 96);
    const QVariantList first = call("waveform", {{QStringLiteral("path"), song}, {QStringLiteral("bars"), 160}}).toList();
    ASSERT_EQ(first.size(), 160);
    const QStringList kept = QDir(options.folder).entryList({QStringLiteral("*.wave")});
    // One file for each count asked so far: 16, 96 and 160.
    EXPECT_EQ(kept.size(), 3);
    // A kept outline is answered without reading the audio again: a changed file under the same
    // key would show; here the kept file is altered to prove where the answer came from.
    for (const QString& name : kept) {
        QFile file(QDir(options.folder).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // 160 values are parted by 159 commas, which picks out the outline of the third request;
        // the other two have 15 and 95.
        if (file.readAll().count(',') != 159)
            continue;
        // An open QFile refuses a second open, so it is closed before being reopened for writing.
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One value here and 159 from the loop keep the count at 160, so the altered file still
        // fits the request.
        QByteArray halves = "[0.5";
        for (int i = 1; i < 160; ++i)
            halves += ",0.5";
        file.write(halves + "]");
    }
    const QVariantList again = call("waveform", {{QStringLiteral("path"), song}, {QStringLiteral("bars"), 160}}).toList();
    ASSERT_EQ(again.size(), 160);
    // The tone is steady, so bars worked out afresh would lie near 1; 0.5 can only come from the
    // altered file.
    EXPECT_EQ(again.first().toDouble(), 0.5);
    // A missing file is answered with a null value, not with an error, which await would throw.
    EXPECT_FALSE(call("waveform", {{QStringLiteral("path"), folder.filePath(QStringLiteral("gone.flac"))}}).isValid());
}

} // namespace
