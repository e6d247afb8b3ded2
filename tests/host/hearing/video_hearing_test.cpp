#include "app/services/content_reader/ask_hearing.h"
#include "app/services/speech/speech_recognizer.h"
#include "host/hearing/audio_pcm.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace parvolan;

namespace {

bool run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A video whose sound track says a request at its start and another 22.5 seconds in, decoded
// by the host's hearing channel, windowed by the hearing and heard by the recogniser: the words
// come back one saying per window, each at the time its window starts.
TEST(VideoHearingTest, AVideosSoundTrackIsHeardInWindowsOfTwentyEightSeconds) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/video-hearing-XXXXXX"));
    const QString voice = dir.filePath(QStringLiteral("voice.wav"));
    const QString later = dir.filePath(QStringLiteral("later.wav"));
    const QString first = dir.filePath(QStringLiteral("first.wav"));
    const QString track = dir.filePath(QStringLiteral("track.wav"));
    const QString video = dir.filePath(QStringLiteral("clip.mkv"));
    ASSERT_TRUE(run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us+klatt6"), QStringLiteral("-s"),
                                                  QStringLiteral("100"), QStringLiteral("-w"), voice,
                                                  QStringLiteral("find my holiday photos")}));
    ASSERT_TRUE(run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us+klatt6"), QStringLiteral("-s"),
                                                  QStringLiteral("100"), QStringLiteral("-w"), later,
                                                  QStringLiteral("my holiday photos, my holiday photos, my holiday photos")}));
    ASSERT_TRUE(run(QStringLiteral("sox"), {QStringLiteral("-D"), voice, first, QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("25"),
                                            QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("22.5")}));
    ASSERT_TRUE(run(QStringLiteral("sox"), {QStringLiteral("-D"), first, later, track, QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("0.5")}));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=160x120:rate=5:duration=36"), QStringLiteral("-i"), track,
                     QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("flac"),
                     QStringLiteral("-shortest"), video}));

    toolkit::Messenger messenger;
    AudioPcm feature{messenger.hostEnd()};
    toolkit::MethodChannel channel{messenger.libraryEnd(), QStringLiteral("parvolan/hearing")};
    QStringList asked;
    // The index worker's side: it asks from its own thread and waits; the channel answers on
    // the event loop, which the test runs meanwhile.
    AskHearing::Host host = [&](const QString& method, const QVariantMap& arguments) -> std::optional<QVariant> {
        auto answered = std::make_shared<std::promise<toolkit::MethodOutcome>>();
        std::future<toolkit::MethodOutcome> outcome = answered->get_future();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&, method, arguments, answered] {
            asked.append(method + u' ' + arguments.value(QStringLiteral("startMs")).toString() + u' ' +
                         arguments.value(QStringLiteral("lengthMs")).toString());
            channel.invokeMethod(method, arguments, [answered](toolkit::MethodOutcome result) { answered->set_value(std::move(result)); });
        });
        const toolkit::MethodOutcome result = outcome.get();
        if (const auto* value = std::get_if<QVariant>(&result))
            return *value;
        return std::nullopt;
    };
    SpeechRecognizer recognizer;
    AskHearing hearing(host, [&](const QByteArray& wav) { return recognizer.transcribe(wav); }, [] { return true; });
    std::future<QList<ContentChunk>> heard = std::async(std::launch::async, [&] { return hearing.hear(video); });
    ASSERT_TRUE(test::runUntil([&] { return heard.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120'000));
    const QList<ContentChunk> chunks = heard.get();

    // The first window ends in the quiet just before the second saying (the first quiet moment of
    // its last six seconds); the second window starts there and, reaching the end, is the last.
    ASSERT_EQ(asked.size(), 3) << asked.join(u',').toStdString();
    EXPECT_EQ(asked[1], QStringLiteral("pcm 0 28000"));
    EXPECT_EQ(asked[2], QStringLiteral("pcm 22050 28000"));
    // Each window's words as heard, then their folded spelling at the same time.
    ASSERT_EQ(chunks.size(), 4);
    EXPECT_EQ(chunks[0].at, 0);
    EXPECT_EQ(chunks[1].at, 0);
    EXPECT_EQ(chunks[2].at, 22'050);
    EXPECT_EQ(chunks[3].at, 22'050);
    for (const ContentChunk& chunk : chunks)
        EXPECT_EQ(chunk.source, ContentSource::speech);
    EXPECT_TRUE(chunks[0].text.contains(QStringLiteral("holiday photos"))) << chunks[0].text.toStdString();
    EXPECT_TRUE(chunks[2].text.contains(QStringLiteral("holiday photos"))) << chunks[2].text.toStdString();
}

} // namespace
