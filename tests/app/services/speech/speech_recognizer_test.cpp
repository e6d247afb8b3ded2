/*
 * Has a synthesizer speak short phrases and checks what SpeechRecognizer makes of them, first
 * directly and then behind AskHearing, which fetches a recording's samples through a host callback
 * and passes them on as WAV data. The recordings are made while the tests run, so the espeak-ng
 * and sox programs must be installed. What is heard may differ a little from what was said, so the
 * checks ask for key words and a bounded error rate instead of an exact match.
 */
#include "app/services/speech/speech_recognizer.h"

#include "app/services/content_reader/ask_hearing.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace parvolan {
namespace {

// Words the recogniser got wrong (substituted, dropped or added) per word said: the edit
// distance between the two word lists over the length of what was said.
double wordErrorRate(const QStringList& said, const QStringList& heard) {
    // Each cell holds the fewest edits that turn the first i words said into the first j words
    // heard. The extra row and column stand for the empty list.
    std::vector<std::vector<int>> cost(static_cast<size_t>(said.size() + 1), std::vector<int>(static_cast<size_t>(heard.size() + 1)));
    // With nothing heard, all i words were dropped; in the row filled next, with nothing said, all
    // j words were added.
    for (qsizetype i = 0; i <= said.size(); ++i)
        cost[static_cast<size_t>(i)][0] = static_cast<int>(i);
    for (qsizetype j = 0; j <= heard.size(); ++j)
        cost[0][static_cast<size_t>(j)] = static_cast<int>(j);
    for (qsizetype i = 1; i <= said.size(); ++i)
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const auto a = static_cast<size_t>(i);
            const auto b = static_cast<size_t>(j);
            // The cheapest of three steps: a word dropped, a word added, or a pair matched at no
            // cost or substituted for 1. For "find my holiday photos" heard as "find holiday
            // photo", one drop and one substitution make 2, a rate of 2 / 4 = 0.5.
            cost[a][b] = std::min({cost[a - 1][b] + 1, cost[a][b - 1] + 1,
                                   cost[a - 1][b - 1] + (said[i - 1] == heard[j - 1] ? 0 : 1)});
        }
    // The divisor is at least 1, so an empty phrase does not divide by zero. Added words can push
    // the rate above 1.
    return static_cast<double>(cost.back().back()) / static_cast<double>(std::max<qsizetype>(said.size(), 1));
}

// espeak-ng speaks at 22,050 Hz; sox makes the 16 kHz mono 16-bit recording the hearing hands over,
// with half a second of quiet at each end as a recording has, and without sox's random dither, so
// every run hears the same samples. The slow Klatt voice is the one of
// espeak-ng's that the recogniser's model, trained on people, hears best.
QByteArray spoken(const QTemporaryDir& dir, const QString& words, const QStringList& soxEffects = {}) {
    // The file names are fixed, so a second call with the same folder overwrites the first
    // recording.
    const QString voice = dir.filePath(QStringLiteral("voice.wav"));
    const QString heard = dir.filePath(QStringLiteral("heard.wav"));
    // A program that cannot be started gives a negative result, so a missing espeak-ng shows up
    // here as a failure.
    EXPECT_EQ(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us+klatt6"), QStringLiteral("-s"), QStringLiteral("100"),
                                                            QStringLiteral("-w"), voice, words}), 0);
    EXPECT_EQ(QProcess::execute(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), voice, QStringLiteral("-r"), QStringLiteral("16000"),
                                                                   QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                                   QStringLiteral("16"), heard, QStringLiteral("pad"), QStringLiteral("0.5"),
                                                                   QStringLiteral("0.5")} + soxEffects),
              0);
    // The checks in this function are non-fatal because the fatal kind only works in functions
    // that return nothing. If the file cannot be opened, the test goes on with empty data.
    QFile file(heard);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(SpeechRecognizerTest, ASpokenRequestIsHeardWithItsWords) {
    SpeechRecognizer recognizer;
    ASSERT_TRUE(recognizer.available());
    QTemporaryDir dir;
    const QString said = QStringLiteral("find my holiday photos");
    const std::optional<QString> heard = recognizer.transcribe(spoken(dir, said));
    ASSERT_TRUE(heard);
    // Empty parts are skipped so that doubled or outer spaces in the result do not count as added
    // words.
    const double rate = wordErrorRate(said.split(u' '), heard->split(u' ', Qt::SkipEmptyParts));
    std::printf("speech: said \"%s\", heard \"%s\", word error rate %.2f\n", qPrintable(said), qPrintable(*heard), rate);
    EXPECT_TRUE(heard->contains(QStringLiteral("holiday"))) << heard->toStdString();
    EXPECT_TRUE(heard->contains(QStringLiteral("photos"))) << heard->toStdString();
    // Half of four words allows two mistakes, and the two checks above already pin "holiday" and
    // "photos".
    EXPECT_LE(rate, 0.5);
}

TEST(SpeechRecognizerTest, OnlyA16kHzMonoRecordingIsTaken) {
    SpeechRecognizer recognizer;
    QTemporaryDir dir;
    QByteArray recording = spoken(dir, QStringLiteral("hello"));
    QByteArray stereo = recording;
    // In a plain WAV header the channel count is the 16-bit little-endian number at byte 22. Only
    // that changes, so the header claims stereo over the same samples.
    qToLittleEndian<quint16>(2, stereo.data() + 22);
    EXPECT_EQ(recognizer.transcribe(stereo), std::nullopt);
    // The right tags, but neither a format nor any samples behind them.
    EXPECT_EQ(recognizer.transcribe(QByteArray("RIFF....WAVE")), std::nullopt);
    // Cut just past the middle, with the size field at byte 4 overwritten by a number far larger
    // than the data.
    EXPECT_EQ(recognizer.transcribe(recording.left(recording.size() / 2 + 1).replace(4, 4, QByteArray(4, '\x7f'))), std::nullopt);
    // Silence is heard as no words, which is an answer.
    const std::vector<qint16> quiet(16000, 0);
    // One second of zeros at 16 kHz. The empty string differs from the missing value above: the
    // recording was taken and held no words.
    EXPECT_EQ(recognizer.transcribe(AskHearing::wav(quiet)), QString());
}

TEST(SpeechRecognizerTest, TheHearingTurnsARecordingIntoSpeechChunks) {
    SpeechRecognizer recognizer;
    QTemporaryDir dir;
    const QByteArray recording = spoken(dir, QStringLiteral("find my holiday photos"));
    // The samples start after the 44 bytes of a plain WAV header.
    const QByteArray samples = recording.mid(44);
    // 16,000 samples a second of 2 bytes each make 32 bytes a millisecond.
    const qint64 durationMs = samples.size() / 32;
    // Plays the host: "info" gives the length, and any other method is taken as a request for
    // samples. A start of 500 ms and a length of 1000 ms give 32,000 bytes from byte 16,000 on; a
    // request running past the end gets what is left.
    AskHearing::Host host = [&](const QString& method, const QVariantMap& arguments) -> std::optional<QVariant> {
        if (method == QLatin1String("info"))
            return QVariantMap{{QStringLiteral("audio"), true}, {QStringLiteral("durationMs"), durationMs}};
        return samples.mid(arguments.value(QStringLiteral("startMs")).toLongLong() * 32,
                           arguments.value(QStringLiteral("lengthMs")).toLongLong() * 32);
    };
    AskHearing hearing(host, [&](const QByteArray& wav) { return recognizer.transcribe(wav); }, [] { return true; });
    const QList<ContentChunk> chunks = hearing.hear(QStringLiteral("/home/a/memo.wav"));
    ASSERT_FALSE(chunks.isEmpty());
    EXPECT_EQ(chunks[0].source, ContentSource::speech);
    EXPECT_EQ(chunks[0].at, 0);
    EXPECT_TRUE(chunks[0].text.contains(QStringLiteral("holiday"))) << chunks[0].text.toStdString();
}

} // namespace
} // namespace parvolan
