/*
 * Each run encodes a generated tone with ffmpeg for one Song, offers the file through a
 * PeerStreamProxy whose reader takes ranges straight from disk, and plays the proxy's address in a
 * QtMediaPlayer. The proxy is declared before the player, so it is destroyed after it and outlasts
 * the playback.
 */
#include "app/services/playback/qt_media_player.h"
#include "tests/app/presentation/media_streamed/device_file.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan {
namespace {

using namespace std::chrono_literals;

struct Song {
    // ffmpeg picks the container from this name's extension, while the codec is passed to it
    // separately.
    const char* name;
    const char* codec;
};

class StreamedSong : public ::testing::TestWithParam<Song> {};

// Two and a half minutes of a tone in each container a song comes in, played from the other
// device: a place kept from before (asked before it first plays) is where it starts, and moves
// while paused and back while playing land.
TEST_P(StreamedSong, MovesWhereAskedBeforeItStartsPausedAndPlaying) {
    // Reading the constant makes sure its initialiser, which chooses the backend, has run before
    // the player is built.
    ASSERT_TRUE(test::kProgramsMediaBackend);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(GetParam().name));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=150",
                                            "-c:a", GetParam().codec, "-b:a", "64k", path});
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    PeerStreamProxy proxy;
    const auto added = test::await(proxy.add(test::deviceReading(path), "/Music/" + QFileInfo(path).fileName(),
                                             QFileInfo(path).fileName(), QFileInfo(path).size()));
    QtMediaPlayer player(added.url);
    test::await(player.initialize());

    // Passes between half a second and 15 s past the place: asked for 30, from 30.5 to 45 s. The
    // upper bound matters for moves back: a player still near 100 s when asked for 10 meets the
    // lower bound at once.
    auto playsFrom = [&](int seconds) -> ::testing::AssertionResult {
        player.play();
        const auto at = std::chrono::seconds(seconds);
        if (!test::runUntil([&] { return player.playing() && player.position() >= at + 500ms; }, 20'000))
            return ::testing::AssertionFailure() << "at " << player.position().count() / 1000 << " ms, asked " << seconds << " s";
        if (player.position() > at + 15s)
            return ::testing::AssertionFailure() << "past the place asked: " << player.position().count() / 1000 << " ms";
        return ::testing::AssertionSuccess();
    };
    player.seekTo(30s);
    EXPECT_TRUE(playsFrom(30));
    player.pause();
    // The pause must have taken effect first, or the next seek would test a playing player.
    ASSERT_TRUE(test::runUntil([&] { return !player.playing(); }));
    player.seekTo(100s);
    EXPECT_TRUE(playsFrom(100));
    player.seekTo(10s);
    EXPECT_TRUE(playsFrom(10));
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamedSong,
                         ::testing::Values(Song{"song.mp3", "libmp3lame"}, Song{"song.m4a", "aac"},
                                           Song{"song.ogg", "libvorbis"}, Song{"song.flac", "flac"},
                                           Song{"song.opus", "libopus"}),
                         [](const auto& info) { return std::string(QFileInfo(info.param.name).suffix().toLatin1()); });

} // namespace
} // namespace parvolan
