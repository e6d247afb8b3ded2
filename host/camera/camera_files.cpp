/*
 * Works out the folders and free file names for what the camera saves, and checks that a
 * background photo really lies in its folder.
 */
#include "host/camera/camera_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace parvolan::camera {

QString CameraFiles::downloads() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Parvolan");
}

QString CameraFiles::backgrounds() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/parvolan/Camera Backgrounds");
}

// Only looks for a free name and creates no file, so the name is not taken until the caller
// creates one.
std::optional<QString> CameraFiles::fresh(const QString& folder, const QString& name, const QString& ext,
                                          const QDateTime& now) {
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    const QString base = folder + QLatin1Char('/') + name + QLatin1Char(' ') + stamp;
    QString candidate = base + QLatin1Char('.') + ext;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + ext;
    return candidate;
}

std::optional<QString> CameraFiles::confinedPhoto(const QString& path, const QString& folder) {
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // A missing file or folder has an empty canonical path and is refused. The added slash keeps a
    // sibling out: with the root /a/bg, /a/bg2/x.png does not match.
    if (real.isEmpty() || root.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return real;
}

} // namespace parvolan::camera
