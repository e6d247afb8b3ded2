/*
 * Runs AskHearing against a fake host and a fake transcriber, so that window cuts, chunk times and
 * pauses can be worked out by hand. The host answers "info" with the sound's length and "pcm" with
 * samples made from a height function; WAVs built from those reach the transcriber, whose scripted
 * lines come back as chunks. A test sets the sound and the lines, calls hear(), then checks the
 * recorded calls and sizes. Those records and the unused lines outlive a hear() call, so a second
 * run in one test starts from them unless they are reset.
 */
#include "app/services/content_reader/ask_hearing.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace parvolan {
namespace {

// A sound file the fake host decodes: its length, and the loudness of each 100 milliseconds
// (a square wave of that height, so its mean square is exactly the height squared).
struct FakeSound {
    qint64 durationMs = 0;
    std::function<int(qint64 ms)> height = [](qint64) { return 2000; };
};

class AskHearingTest : public ::testing::Test {
protected:
    AskHearing::Host host() {
        return [this](const QString& method, const QVariantMap& arguments) -> std::optional<QVariant> {
            // "info" carries no startMs, so it is recorded with a trailing blank as "info ", while
            // the first window is "pcm 0".
            calls.append(method + u' ' + arguments.value(QStringLiteral("startMs")).toString());
            if (method == QLatin1String("info"))
                return QVariantMap{{QStringLiteral("audio"), hasSound}, {QStringLiteral("durationMs"), sound.durationMs}};
            const qint64 start = arguments.value(QStringLiteral("startMs")).toLongLong();
            const qint64 end = std::min(start + arguments.value(QStringLiteral("lengthMs")).toLongLong(), sound.durationMs);
            QByteArray bytes;
            // Sixteen samples make a millisecond at 16 kHz, so sample / 16 is the time in the
            // whole file, not in the window.
            for (qint64 sample = start * 16; sample < end * 16; ++sample) {
                const auto value = static_cast<qint16>(sample % 2 ? sound.height(sample / 16) : -sound.height(sample / 16));
                char two[2];
                qToLittleEndian(value, two);
                bytes.append(two, 2);
            }
            return bytes;
        };
    }
    AskHearing::Transcribe transcriber() {
        return [this](const QByteArray& wav) -> std::optional<QString> {
            heardBytes.append(wav.size());
            if (said.isEmpty())
                return std::nullopt;
            // The last line is repeated for all later windows instead of being used up; only a
            // list emptied by the test makes transcription fail.
            return said.size() == 1 ? said.first() : said.takeFirst();
        };
    }
    QList<ContentChunk> hear(ContentReading::KeepGoing keepGoing = [] { return true; }) {
        return AskHearing(host(), transcriber(), std::move(keepGoing)).hear(QStringLiteral("/home/a/talk.mp3"));
    }

    FakeSound sound;
    bool hasSound = true;
    QStringList calls;
    // Short words fold to themselves, so each window gives one chunk.
    QStringList said{QStringLiteral("the big dog")};
    QList<qsizetype> heardBytes;
};

TEST_F(AskHearingTest, TranscriptsAreCleanedOfAsidesAndHeadings) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"[music] (laughs) Transcript: hello   there", "hello there"},
        {"transcript: hello", ""},
        {"123 456", ""},
        {"  English:\n find  my\tphotos ", "find my photos"},
        {"[unclosed (a) b c", "[unclosed b c"},
    };
    for (const auto& one : cases)
        EXPECT_EQ(AskHearing::clean(QString::fromUtf8(one.in)), QString::fromUtf8(one.out)) << one.in;
    // The accented letter turns into a blank inside its word, while a comma and the blank after it
    // count as one.
    EXPECT_EQ(AskHearing::plain(QStringLiteral("Héllo, World 42!")), QStringLiteral("h llo world 42"));
}

TEST_F(AskHearingTest, TheWavHeaderDescribes16kHzMono16BitSound) {
    const std::vector<qint16> samples{1, -2, 300};
    const QByteArray wav = AskHearing::wav(samples);
    ASSERT_EQ(wav.size(), 44 + 6);
    EXPECT_EQ(wav.left(4), "RIFF");
    // RIFF counts what follows its first 8 bytes: the other 36 of the header and 3 samples of 2
    // bytes.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 36u + 6u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 32), 2);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 6u);
    EXPECT_EQ(qFromLittleEndian<qint16>(wav.constData() + 48), 300);
}

TEST_F(AskHearingTest, AWindowEndsInItsQuietestBlockOfItsLastSixSeconds) {
    std::vector<qint16> samples(28 * 16000, 3000);
    // Two equally quiet blocks: the first wins; a quieter one before the look-back is not seen.
    for (size_t i = 400'000; i < 401'600; ++i)
        samples[i] = 10;
    for (size_t i = 420'000; i < 421'600; ++i)
        samples[i] = 10;
    // The last six seconds of these 448,000 samples begin at 352,000, so even pure silence at
    // 100,000 must not attract the cut.
    for (size_t i = 100'000; i < 101'600; ++i)
        samples[i] = 0;
    EXPECT_EQ(AskHearing::quietCut(samples), 400'000 + 800);
    // Too short for any block after the first second: the whole window.
    const std::vector<qint16> brief(17'000, 5);
    // 17,000 samples leave 1,000 after the first second, less than one block of 1,600.
    EXPECT_EQ(AskHearing::quietCut(brief), 17'000);
}

TEST_F(AskHearingTest, ShortFilesAreAskedOnceOrNotAtAll) {
    sound.durationMs = 400;
    EXPECT_TRUE(hear().isEmpty());
    EXPECT_EQ(calls, QStringList{QStringLiteral("info ")});

    calls.clear();
    sound.durationMs = 10'000;
    const QList<ContentChunk> chunks = hear();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("info "), QStringLiteral("pcm 0")}));
    // The last window is used whole, with no quiet cut.
    EXPECT_EQ(heardBytes, QList<qsizetype>{44 + 10'000 * 32});
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0], (ContentChunk{ContentSource::speech, QStringLiteral("the big dog"), 0, std::nullopt}));

    calls.clear();
    // The length is still 10,000 ms, so the audio flag alone must stop the reading before any
    // samples are asked for.
    hasSound = false;
    EXPECT_TRUE(hear().isEmpty());
    EXPECT_EQ(calls, QStringList{QStringLiteral("info ")});
}

TEST_F(AskHearingTest, ALongFileIsHeardForHalfAnHourInWindowsThatStartWhereTheLastWasCut) {
    sound.durationMs = 2 * 3'600'000;
    // A quiet 100 milliseconds two seconds before the end of every 28-second stretch.
    sound.height = [](qint64 ms) { return ms % 28'000 >= 26'000 && ms % 28'000 < 26'100 ? 0 : 2000; };
    said.clear();
    // The lines differ so that no chunk is dropped as a repeat, and 200 are more than the windows
    // in half an hour.
    for (int i = 0; i < 200; ++i)
        said.append(QStringLiteral("the dog %1").arg(i));
    const QList<ContentChunk> chunks = hear();
    ASSERT_GE(chunks.size(), 60);
    EXPECT_EQ(chunks[0].at, 0);
    qint64 lastStart = 0;
    for (qsizetype i = 1; i < chunks.size(); ++i) {
        EXPECT_GT(*chunks[i].at, *chunks[i - 1].at);
        // A window holds at most 28 seconds, so a larger step would leave sound unheard.
        EXPECT_LE(*chunks[i].at - *chunks[i - 1].at, 28'000);
        lastStart = *chunks[i].at;
    }
    // The first cut lands in the middle of the first quiet block.
    EXPECT_EQ(chunks[1].at, 26'050);
    // The last window starts before 1,799,500 ms and a full one from there would pass it: the half
    // hour is covered, and no window opens on its final 500 ms.
    EXPECT_LT(lastStart, 1'800'000 - 500);
    EXPECT_GT(lastStart + 28'000, 1'800'000 - 500);
    EXPECT_EQ(calls.size(), chunks.size() + 1);
}

TEST_F(AskHearingTest, SilenceAtTheFloorIsNotSentToTheTranscriber) {
    sound.durationMs = 5'000;
    sound.height = [](qint64) { return 180; }; // a mean square of exactly 32,400
    EXPECT_TRUE(hear().isEmpty());
    EXPECT_TRUE(heardBytes.isEmpty());
    // 181 squared is 32,761, just over the floor of 32,400, so this sound is sent.
    sound.height = [](qint64) { return 181; };
    EXPECT_EQ(hear().size(), 1);
}

TEST_F(AskHearingTest, RepeatsAreKeptOnceAndOtherScriptsAlsoInLatinLetters) {
    // Three windows of 28 seconds cover only 84, so 90 seconds need a fourth, one for each line.
    sound.durationMs = 90'000;
    said = {QStringLiteral("the big pig"), QStringLiteral("the big pig"), QStringLiteral("मेरी छुट्टी की तस्वीरें"),
            QStringLiteral("The big dog")};
    const QList<ContentChunk> chunks = hear();
    ASSERT_EQ(chunks.size(), 4);
    EXPECT_EQ(chunks[0].text, QStringLiteral("the big pig"));
    EXPECT_EQ(chunks[1].text, QStringLiteral("मेरी छुट्टी की तस्वीरें"));
    EXPECT_EQ(chunks[2].at, chunks[1].at);
    EXPECT_FALSE(chunks[2].text.isEmpty());
    // toLatin1 puts a question mark for a letter it cannot hold, so the texts match only if no
    // Devanagari is left.
    EXPECT_EQ(chunks[2].text, chunks[2].text.toLatin1());
    EXPECT_EQ(chunks[3].text, QStringLiteral("The big dog"));
}

TEST_F(AskHearingTest, NoTranscriptFailsTheFileAndAPauseStopsBetweenWindows) {
    // Two windows cover at most 56 seconds, so there is a third one to be stopped before.
    sound.durationMs = 60'000;
    said.clear();
    EXPECT_THROW(hear(), AskHearingFailed);
    said = {QStringLiteral("some words here")};
    int asked = 0;
    EXPECT_THROW(hear([&asked] { return ++asked < 2; }), ReaderPaused);
    EXPECT_EQ(asked, 2); // asked before the second and third windows, never before the first
}

} // namespace
} // namespace parvolan
