#include "app/presentation/video/video_controller.h"
#include "app/services/transfers/peer_stream_proxy.h"

#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan {
namespace {

// The program's window makes its first picture sink before any player, and so plays through
// Qt's GStreamer backend: this program does too, whatever the video page would ask for.
const bool kGStreamer = [] {
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    return true;
}();

// Two minutes of VP8 in WebM, as the two-host test casts, small and at a few frames a second
// to be quick to make.
QString makeVideo(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("holiday.webm"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x54:rate=4:duration=120", "-c:v", "libvpx",
                  "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8", path});
    if (!ffmpeg.waitForFinished(180'000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

Task<std::optional<QByteArray>> nextPiece(std::shared_ptr<QFile> file, qint64 left) {
    const QByteArray piece = file->read(std::min<qint64>(left, 64 * 1024));
    if (piece.isEmpty())
        co_return std::nullopt;
    co_return piece;
}

// The other device, as the stream proxy reads it: each range straight from the file.
RemoteRangeReader deviceReading(QString path) {
    return [path](QString, qint64 first, std::optional<qint64> last) -> Task<RemoteRange> {
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            throw std::runtime_error("no file");
        const qint64 total = file->size();
        if (first >= total)
            throw RangeNotSatisfiable(total);
        const qint64 end = std::min(last.value_or(total - 1), total - 1);
        file->seek(first);
        auto sent = std::make_shared<qint64>(first);
        co_return RemoteRange{first, end, total, [file, sent, end]() -> Task<std::optional<QByteArray>> {
                                  auto piece = co_await nextPiece(file, end + 1 - *sent);
                                  if (piece)
                                      *sent += piece->size();
                                  co_return piece;
                              }};
    };
}

class StreamedVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kGStreamer);
        video = makeVideo(dir);
        ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not make the test video";
        const auto added = test::await(proxy.add(deviceReading(video), QStringLiteral("/Films/holiday.webm"),
                                                 QStringLiteral("holiday.webm"), QFileInfo(video).size()));
        player = std::make_unique<MediaVideoController>(QStringLiteral("/Films/holiday.webm"), added.url);
        ASSERT_TRUE(test::runUntil([&] { return player->initialised() || !player->error().isEmpty(); }, 20'000));
        ASSERT_TRUE(player->error().isEmpty()) << player->error().toStdString();
    }

    // Playing, the player reaches `at` and goes on from there: not from where it stood, and not
    // from the start.
    ::testing::AssertionResult playsFrom(qint64 at) {
        player->play();
        if (!test::runUntil([&] { return player->playing() && player->position() >= at + 500; }, 20'000))
            return ::testing::AssertionFailure() << "at " << player->position() << " ms, asked " << at << " ms";
        if (player->position() > at + 15'000)
            return ::testing::AssertionFailure() << "past the place asked: " << player->position() << " ms";
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir dir;
    QString video;
    PeerStreamProxy proxy;
    std::unique_ptr<MediaVideoController> player;
};

// A cast pauses the player here and moves it to the receiver's place before it plays on; the
// viewer's own moves come while it plays, forward and back; a kept place comes before it starts.
TEST_F(StreamedVideo, MovesWhereAskedBeforeItStartsPausedAndPlaying) {
    player->seek(30'000);
    EXPECT_TRUE(playsFrom(30'000));

    player->pause();
    ASSERT_TRUE(test::runUntil([&] { return !player->playing(); }));
    player->seek(80'000);
    EXPECT_TRUE(playsFrom(80'000));

    player->seek(10'000);
    EXPECT_TRUE(playsFrom(10'000));
}

} // namespace
} // namespace parvolan
