#pragma once

#include <opencv2/core.hpp>

#include <QString>

#include <functional>

namespace parvolan::camera {

// The look's background photo, read once per path and kept: only files inside the backgrounds
// folder are read (CameraFiles::confinedPhoto), any other path is treated as no photo. A file
// that cannot be read is tried again no sooner than a second later.
class BackgroundPhotos {
public:
    // `folder`: the backgrounds folder; `now`: seconds on the pipeline's clock.
    BackgroundPhotos(QString folder, std::function<double()> now);

    // Blue, green, red, unused; empty when there is no photo to show.
    cv::Mat photo(const QString& path);

private:
    QString m_folder;
    std::function<double()> m_now;
    QString m_path;
    cv::Mat m_photo;
    QString m_failedPath;
    double m_failedAt = 0;
};

} // namespace parvolan::camera
