/*
 * Checks that sound from music and video files comes back as raw 16 kHz mono samples, cut to the
 * part asked for. The files are made once for the whole suite with the ffmpeg tool, from synthetic
 * tones of known pitch and loudness, and the tests are skipped where that fails. Calls go over an
 * in-process channel, and the returned bytes are judged by measuring how strong a given tone is in
 * them. Sizes follow from the format: two bytes a sample make 32 bytes a millisecond, or 32,000 a
 * second.
 */
#include "host/hearing/audio_pcm.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

using namespace parvolan;

namespace {

// Samples per second of the returned sound. The tone measurement relies on it, so a different rate
// in the answer would show up as a wrong pitch.
constexpr int kRate = 16000;

// Makes a media file with the ffmpeg tool from lavfi sources; "" when it cannot.
QString makeMedia(const QString& path, const QStringList& arguments) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    // The output path goes last, where the tool expects it, and "-y" lets it overwrite without
    // asking, since nobody is there to reply.
    process.start(tool, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                    QStringLiteral("-y")} +
                            arguments + QStringList{path});
    // Waiting fails both when the tool does not start and when it takes over two minutes. A crash
    // and a non-zero exit code are checked separately, because the process has finished in those
    // cases too.
    const bool made = process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    return made ? path : QString();
}

// The arguments for one synthetic input. Lists made this way can be joined, which is how the video
// gets a picture source and a sound source.
QStringList lavfi(const QString& source) { return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source}; }

// Turns little-endian 16-bit samples into numbers from -1 up to just under 1, so 16384 becomes
// 0.5. An odd last byte would be ignored by the halving.
std::vector<double> samplesOf(const QByteArray& bytes) {
    std::vector<double> out(std::size_t(bytes.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i) / 32768.0;
    return out;
}

// The amplitude of the `frequency` component (Goertzel), so a tone of amplitude a reads about a.
double toneLevel(const std::vector<double>& samples, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / kRate);
    double previous = 0.0;
    double before = 0.0;
    for (const double sample : samples) {
        // Each step feeds the two previous results back in, a resonance that builds up only for
        // the frequency the coefficient was made from.
        const double next = sample + coefficient * previous - before;
        before = previous;
        previous = next;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    // A tone of amplitude a over N samples gives a magnitude of a * N / 2, hence the factor 2 / N:
    // at 0.5 over 16,000 samples, 2 * 4000 / 16,000 is 0.5 again. Rounding can push the power
    // slightly below zero, which the square root must not see, and an empty input must not divide
    // by zero.
    return samples.empty() ? 0.0 : 2.0 * std::sqrt(std::max(0.0, power)) / double(samples.size());
}

class AudioPcmTest : public ::testing::Test {
protected:
    // Runs once before the first test, because encoding is slow and the tests only read the
    // results. A file that could not be made leaves an empty path behind.
    static void SetUpTestSuite() {
        s_folder = new QTemporaryDir(test::sandboxRoot() + QStringLiteral("/hearing-XXXXXX"));
        const QString dir = s_folder->path();
        // Stereo, 1 kHz for two seconds, then 2 kHz: a slice shows by its tone where it was cut.
        s_flac = makeMedia(dir + QStringLiteral("/steps.flac"),
                           lavfi(QStringLiteral("aevalsrc=0.5*sin(2*PI*if(lt(t\\,2)\\,1000\\,2000)*t)|"
                                                "0.5*sin(2*PI*if(lt(t\\,2)\\,1000\\,2000)*t):s=44100:d=4")));
        // Lasts 35 seconds, longer than the 30 that a single answer may hold, so the limit can be
        // seen to work.
        s_mp3 = makeMedia(dir + QStringLiteral("/long.mp3"),
                          lavfi(QStringLiteral("sine=frequency=440:sample_rate=44100:duration=35")) +
                              QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                          QStringLiteral("32k")});
        s_video = makeMedia(dir + QStringLiteral("/clip.mp4"),
                            lavfi(QStringLiteral("testsrc=size=160x120:rate=10:duration=2")) +
                                lavfi(QStringLiteral("sine=frequency=660:sample_rate=48000:duration=2")) +
                                QStringList{QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                                            QStringLiteral("aac"), QStringLiteral("-shortest")});
        // A picture track and no sound at all: a valid media file that must still be answered as
        // having no audio.
        s_silentVideo = makeMedia(dir + QStringLiteral("/silent.mp4"),
                                  lavfi(QStringLiteral("testsrc=size=160x120:rate=10:duration=1")) +
                                      QStringList{QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
        // Named like music but filled with one repeated byte, so the ending alone must not make it
        // pass as sound.
        s_broken = dir + QStringLiteral("/broken.mp3");
        QFile broken(s_broken);
        if (broken.open(QIODevice::WriteOnly))
            broken.write(QByteArray(4096, '\x5a'));
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override {
        if (s_flac.isEmpty() || s_mp3.isEmpty() || s_video.isEmpty() || s_silentVideo.isEmpty())
            GTEST_SKIP() << "ffmpeg cannot make the test files";
    }

    // Sends one call and pumps the event loop until the answer arrives, for up to a minute.
    // Success, error and "not implemented" are kept apart, so a test can check which of them it
    // got.
    toolkit::MethodOutcome call(const QString& method, const QVariant& arguments) {
        std::optional<toolkit::MethodOutcome> outcome;
        channel.invokeMethod(method, arguments, [&outcome](toolkit::MethodOutcome answer) { outcome = std::move(answer); });
        EXPECT_TRUE(test::runUntil([&] { return outcome.has_value(); }, 60'000));
        return outcome.value_or(toolkit::PlatformError{QStringLiteral("NO_ANSWER"), {}, {}});
    }
    // The answer's value; a failure when the channel answered an error or not implemented.
    QVariant value(const QString& method, const QVariantMap& arguments) {
        const toolkit::MethodOutcome outcome = call(method, arguments);
        const auto* answer = std::get_if<QVariant>(&outcome);
        EXPECT_NE(answer, nullptr) << method.toStdString();
        return answer ? *answer : QVariant();
    }
    QByteArray pcm(const QString& path, QVariantMap more = {}) {
        more.insert(QStringLiteral("path"), path);
        const QVariant answer = value(QStringLiteral("pcm"), more);
        // A null answer would also convert to empty bytes. Checking the type separates "no sound
        // in this file" from "no sound in this slice".
        EXPECT_EQ(answer.typeId(), QMetaType::QByteArray);
        return answer.toByteArray();
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline QString s_flac, s_mp3, s_video, s_silentVideo, s_broken;

    toolkit::Messenger messenger;
    AudioPcm feature{messenger.hostEnd()};
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan/hearing")};
};

TEST_F(AudioPcmTest, FlacMp3AndAVideosSoundTrackComeBackAs16kHzMonoOfTheirTone) {
    struct Case {
        QString path;
        double frequency;
        double amplitude; // as made: the sine source's is an eighth
        qint64 durationMs;
    };
    for (const Case& c : {Case{s_flac, 1000, 0.5, 4000}, Case{s_mp3, 440, 0.125, 35000}, Case{s_video, 660, 0.125, 2000}}) {
        SCOPED_TRACE(c.path.toStdString());
        const QVariantMap facts = value(QStringLiteral("info"), {{QStringLiteral("path"), c.path}}).toMap();
        EXPECT_TRUE(facts.value(QStringLiteral("audio")).toBool());
        // Encoders pad the start and end of a track, so the length may differ by up to 100 ms.
        EXPECT_NEAR(facts.value(QStringLiteral("durationMs")).toLongLong(), c.durationMs, 100);

        // One second has to be exactly 32,000 bytes whatever the rate and channel count of the
        // source. In the FLAC file the slice ends at 1500 ms, before its tone changes at 2000.
        const QByteArray bytes = pcm(c.path, {{QStringLiteral("startMs"), 500}, {QStringLiteral("lengthMs"), 1000}});
        ASSERT_EQ(bytes.size(), 32'000);
        const std::vector<double> samples = samplesOf(bytes);
        // Mono of a tone: its own frequency carries it all, a neighbour nothing.
        EXPECT_NEAR(toneLevel(samples, c.frequency), c.amplitude, c.amplitude * 0.25);
        EXPECT_LT(toneLevel(samples, c.frequency * 1.37), c.amplitude * 0.1);
    }
}

// The two slices end 100 ms before the change of tone and start 100 ms after it. A cut misplaced
// by much more than that would let the wrong tone in. Half a second is 8000 samples, and
// slice(0.9, 250.9) gives 250 * 16 = 4000.
TEST_F(AudioPcmTest, ASliceStartsWhereItIsAskedAndIsCutToItsLength) {
    const auto slice = [&](QVariant startMs, QVariant lengthMs) {
        return samplesOf(pcm(s_flac, {{QStringLiteral("startMs"), startMs}, {QStringLiteral("lengthMs"), lengthMs}}));
    };
    const std::vector<double> before = slice(1400, 500);
    const std::vector<double> after = slice(2100, 500);
    ASSERT_EQ(before.size(), 8000u);
    ASSERT_EQ(after.size(), 8000u);
    EXPECT_GT(toneLevel(before, 1000), 0.2);
    EXPECT_LT(toneLevel(before, 2000), 0.02);
    EXPECT_GT(toneLevel(after, 2000), 0.2);
    EXPECT_LT(toneLevel(after, 1000), 0.02);

    // Fractions are cut toward zero; a start before the beginning is the beginning.
    EXPECT_EQ(slice(0.9, 250.9).size(), 4000u);
    // The negative start is moved to zero and the length stays whole, so the answer is the full
    // 100 ms and not what would remain of it after -500.
    EXPECT_EQ(slice(-500, 100), slice(0, 100));
}

TEST_F(AudioPcmTest, LengthsAreHeldToThirtySecondsAndShortFilesGiveWhatTheyHave) {
    EXPECT_EQ(pcm(s_mp3).size(), 960'000);                                           // no start or length
    EXPECT_EQ(pcm(s_mp3, {{QStringLiteral("lengthMs"), 45000}}).size(), 960'000); // held to 30 s
    // A length that is no number counts as not given, so the limit of 30 seconds applies: 30 *
    // 32,000 = 960,000 bytes.
    EXPECT_EQ(pcm(s_mp3, {{QStringLiteral("lengthMs"), QStringLiteral("lots")}}).size(), 960'000);
    // From 20 s on, the 15 s to the end (an MP3 frame of padding either way).
    EXPECT_NEAR(pcm(s_mp3, {{QStringLiteral("startMs"), 20000}}).size(), 15 * 32'000, 2'400);
    // A negative length gives empty bytes and not null, as the helper also checks the type. The
    // file has sound; just none was asked for.
    EXPECT_EQ(pcm(s_mp3, {{QStringLiteral("lengthMs"), -5}}), QByteArray());
    // A file shorter than the limit is returned as it is, without silence added up to 30 seconds.
    // The 64 bytes allowed are 2 ms, for what resampling may add or lose at the ends.
    EXPECT_NEAR(pcm(s_flac).size(), 4 * 32'000, 64);
    EXPECT_EQ(pcm(s_flac, {{QStringLiteral("startMs"), 100'000}}), QByteArray()); // past the end
}

TEST_F(AudioPcmTest, FilesWithoutSoundAndBadCallsAnswerNullOrNoSoundNeverAnError) {
    const QString missing = s_folder->filePath(QStringLiteral("gone.flac"));
    for (const QString& path : {missing, s_broken, s_silentVideo}) {
        SCOPED_TRACE(path.toStdString());
        const QVariantMap facts = value(QStringLiteral("info"), {{QStringLiteral("path"), path}}).toMap();
        EXPECT_FALSE(facts.value(QStringLiteral("audio")).toBool());
        // The length is present even when there is no audio, so the caller can read the same keys
        // in both cases.
        EXPECT_TRUE(facts.contains(QStringLiteral("durationMs")));
        EXPECT_FALSE(value(QStringLiteral("pcm"), {{QStringLiteral("path"), path}}).isValid());
    }
    EXPECT_EQ(value(QStringLiteral("info"), {{QStringLiteral("path"), missing}}).toMap().value(QStringLiteral("durationMs")),
              QVariant(qint64(0)));

    for (const QString& method : {QStringLiteral("info"), QStringLiteral("pcm"), QStringLiteral("other")}) {
        // A path of the wrong type gives null even for the unknown method, so the arguments are
        // looked at before the method name. With a proper path, the same method is answered as not
        // implemented below.
        EXPECT_FALSE(value(method, {{QStringLiteral("path"), 5}}).isValid()) << method.toStdString();
        EXPECT_FALSE(std::get<QVariant>(call(method, QStringLiteral("not a map"))).isValid());
    }
    EXPECT_TRUE(std::holds_alternative<toolkit::NotImplemented>(call(QStringLiteral("other"), QVariantMap{{QStringLiteral("path"), s_flac}})));
}

TEST_F(AudioPcmTest, APathIsReadOnlyAsAFileOfThisComputer) {
    // FFmpeg reads both files one after the other when given this address as a bare name.
    const QString joined = QStringLiteral("concat:") + s_flac + QLatin1Char('|') + s_flac;
    // A playlist that names a second file: with only the file protocol its entry is still a
    // file of this computer, but a name on the network is never reached.
    const QString playlist = s_folder->filePath(QStringLiteral("list.m3u8"));
    QFile list(playlist);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("#EXTM3U\n#EXTINF:4,\nhttp://127.0.0.1:9/steps.flac\n");
    // Closed before it is used, so the text has left the buffer and the reader finds the complete
    // playlist.
    list.close();
    for (const QString& path : {joined, playlist}) {
        SCOPED_TRACE(path.toStdString());
        // The joined address is made of two files that play well on their own. An answer without
        // audio therefore means that the address was not followed, not that the content was
        // unusable.
        EXPECT_FALSE(value(QStringLiteral("info"), {{QStringLiteral("path"), path}}).toMap().value(QStringLiteral("audio")).toBool());
        EXPECT_FALSE(value(QStringLiteral("pcm"), {{QStringLiteral("path"), path}}).isValid());
    }
}

} // namespace
