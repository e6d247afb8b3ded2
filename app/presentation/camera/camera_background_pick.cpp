/*
 * Decodes a picked image from memory, bounds its longer side and re-encodes it as JPEG; the path
 * variant wraps size checks around the read, then hands the bytes to the same steps.
 */
#include "app/presentation/camera/camera_background_pick.h"

#include <QBuffer>
#include <algorithm>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace parvolan {

std::optional<QByteArray> CameraBackgroundPick::shrink(const QByteArray& picked) {
    QBuffer source;
    source.setData(picked);
    QImageReader reader(&source);
    // Photos from phones lie on their side with a note of how they were held.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Only shrinks, never enlarges: 4000 x 3000 becomes 1920 x 1440, while 800 x 600 keeps its
    // size.
    if (std::max(image.width(), image.height()) > kLongestSide)
        image = image.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "JPEG");
    if (!writer.write(image))
        return std::nullopt;
    return jpeg;
}

std::optional<QByteArray> CameraBackgroundPick::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
        return std::nullopt;
    // Asks for one byte over the limit, so a file that grew after the size check is refused
    // instead of cut short.
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile)
        return std::nullopt;
    return shrink(bytes);
}

} // namespace parvolan
