/*
 * Turns an image file into an OpenCV matrix, with one memory for the last good picture and another
 * for the last failure, both checked before the disk.
 */
#include "host/camera/background_photos.h"

#include "host/camera/camera_files.h"

#include <QImage>
#include <QImageReader>

namespace parvolan::camera {

BackgroundPhotos::BackgroundPhotos(QString folder, std::function<double()> now)
    : m_folder(std::move(folder)), m_now(std::move(now)) {}

cv::Mat BackgroundPhotos::photo(const QString& path) {
    if (path == m_path && !m_photo.empty())
        return m_photo;
    // A path that failed at 10.0 is refused until 11.0; a different path is tried at once.
    if (path == m_failedPath && m_now() - m_failedAt < 1.0)
        return {};
    const std::optional<QString> confined = CameraFiles::confinedPhoto(path, m_folder);
    QImage read;
    if (confined) {
        // A phone's photo is often stored sideways with a tag saying how to show it.
        QImageReader reader(*confined);
        reader.setAutoTransform(true);
        read = reader.read();
    }
    if (read.isNull()) {
        m_failedPath = path;
        m_failedAt = m_now();
        return {};
    }
    read = read.convertToFormat(QImage::Format_RGB32);
    m_path = path;
    // The matrix only borrows the image's pixels, so it is cloned before `read` goes away.
    m_photo = cv::Mat(read.height(), read.width(), CV_8UC4, read.bits(), read.bytesPerLine()).clone();
    return m_photo;
}

} // namespace parvolan::camera
