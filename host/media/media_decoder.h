#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace parvolan::media {

// Every input here is an untrusted file: sizes are bounded, decoder errors come back as values,
// and a truncated or hostile file yields nothing rather than a crash. All calls block: run them
// in a worker, never on the interface thread.

// Inputs above these are refused before decoding.
constexpr qint64 kPictureBytesLimit = 32 * 1024 * 1024;
constexpr int kDimensionLimit = 16384;

// `size` scaled to fit inside `box` with its aspect kept (halves round away from zero, each
// side at least 1). A size already inside the box is kept: nothing is enlarged.
QSize fitWithin(QSize size, QSize box);

// A picture file decoded straight at a size that fits `box`.
std::optional<QImage> readImage(const QString& path, QSize box);
// Encoded picture bytes (cover art) decoded to fit `box`, upright.
std::optional<QImage> decodePicture(const QByteArray& bytes, QSize box);
// The first page of a PDF rendered so that it fills `box` on its longer side.
std::optional<QImage> renderPdfPage(const QString& path, QSize box);

struct FrameOutcome {
    QImage image;  // null on failure
    QString error; // why, for the caller's answer
};

// A video's frame at `at` (or its last frame when the video is shorter), upright as recorded,
// fitted into `box`. `cancel`, when set, stops the work at the next read.
FrameOutcome videoFrame(const QString& path, QSize box, std::chrono::milliseconds at = std::chrono::seconds(1),
                        const std::atomic_bool* cancel = nullptr);

// The length of a media file in whole milliseconds; none when the file does not open as media
// or does not say how long it is.
std::optional<qint64> durationMs(const QString& path);

// Whether the file has at least one video stream (cover pictures do not count).
bool hasVideo(const QString& path);

// The pictures embedded in an audio file's tags, in the order the tags hold them.
QList<QByteArray> embeddedPictures(const QString& path);

// The image as JPEG at `quality` (0..100); transparent parts become white. Empty on failure.
QByteArray jpeg(const QImage& image, int quality);

} // namespace parvolan::media
