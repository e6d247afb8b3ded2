#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace parvolan {

// A photo the owner picked as a watched camera's background, made ready for the host: turned
// upright as it was taken, no longer than 1920 pixels on its longer side, as a JPEG. Runs in a
// worker: decoding a large photo takes a while.
class CameraBackgroundPick {
public:
    static constexpr int kLongestSide = 1920;
    // Larger files are no photo anyone picks as a background; refused before they are read.
    static constexpr qint64 kLargestFile = qint64(64) << 20;

    // None when the bytes are no picture.
    static std::optional<QByteArray> shrink(const QByteArray& picked);
    // The file at `path`, read and shrunk; none when it cannot be read, is too large or is no picture.
    static std::optional<QByteArray> fromFile(const QString& path);
};

} // namespace parvolan
