#pragma once

#include "app/services/playback/media_backend.h"
#include "app/services/transfers/peer_stream_proxy.h"
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan::test {

// These tests play through the backend the program chooses, whatever a player would pick on its own.
inline const bool kProgramsMediaBackend = [] {
    chooseMediaBackend();
    return true;
}();

inline Task<std::optional<QByteArray>> nextPiece(std::shared_ptr<QFile> file, qint64 left) {
    const QByteArray piece = file->read(std::min<qint64>(left, 64 * 1024));
    if (piece.isEmpty())
        co_return std::nullopt;
    co_return piece;
}

// The other device, as the stream proxy reads it: each range straight from the file.
inline RemoteRangeReader deviceReading(QString path) {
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

// Two minutes of VP8 in WebM, as the two-host run plays and casts, small and at a few frames a
// second to be quick to make. Empty when ffmpeg could not make it.
inline QString makeVideo(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("holiday.webm"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x54:rate=4:duration=120", "-c:v", "libvpx",
                  "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8", path});
    if (!ffmpeg.waitForFinished(180'000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

// The video above on the other device, as this one streams it: `streamed` is its loopback address.
class DeviceVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kProgramsMediaBackend);
        video = makeVideo(dir);
        ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not make the test video";
        streamed = await(proxy.add(deviceReading(video), QStringLiteral("/Films/holiday.webm"),
                                   QStringLiteral("holiday.webm"), QFileInfo(video).size()))
                       .url;
    }

    QTemporaryDir dir;
    QString video;
    PeerStreamProxy proxy;
    QUrl streamed;
};

} // namespace parvolan::test
