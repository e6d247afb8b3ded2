#include "app/services/playback/audio_playback_service.h"
#include "app/services/playback/media_backend.h"
#include "app/services/playback/qt_media_player.h"
#include "tests/support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

// The program's choice holds over a backend the user's environment names for other programs.
TEST(MediaBackend, IsTheProgramsChoiceOverTheEnvironment) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    EXPECT_EQ(chooseMediaBackend(), QStringLiteral("gstreamer"));
    EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), QByteArray("gstreamer"));
}

// A real file made by ffmpeg, played by the platform's decoder through the service: it opens
// with its length known, plays on to its end, and a file that is no audio fails the open.
TEST(QtMediaPlayer, PlaysARealFileToItsEndAndRefusesANonAudioFile) {
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("tone.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:duration=1.5"), QStringLiteral("-y"), song});
    ASSERT_TRUE(ffmpeg.waitForFinished(30'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    SpeakerTurns speaker;
    AudioPlaybackService service({QtMediaPlayer::factory(), RemoteStreamLookup::none(), {}, {}}, speaker);
    test::await(service.open(song));
    const auto player = service.controller();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->initialized());
    EXPECT_NEAR(double(player->duration().count()) / 1e6, 1.5, 0.2);
    ASSERT_TRUE(test::runUntil([&] { return player->position() > 200ms; }, 20'000)) << "the track did not advance";
    ASSERT_TRUE(test::runUntil([&] { return player->completed(); }, 20'000)) << "the track did not end";
    EXPECT_FALSE(player->playing());

    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THROW(test::await(service.open(text)), std::exception);
    EXPECT_FALSE(service.controller());
}

} // namespace
} // namespace parvolan
