#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan::camera {

// Where the camera's files go and how they are named: movies and kept photos in the Downloads
// folder's "Parvolan", background photos in the application's data folder, each under a name of
// its own that never replaces a file already there.
class CameraFiles {
public:
    static QString downloads();
    static QString backgrounds();

    // "<name> <yyyy-MM-dd at HH.mm.ss>.<ext>" in `folder` (made when missing), with " 2", " 3"…
    // before the extension while that name is taken; nothing when the folder cannot be made.
    static std::optional<QString> fresh(const QString& folder, const QString& name, const QString& ext,
                                        const QDateTime& now = QDateTime::currentDateTime());

    // The photo's real path when it lies inside the backgrounds folder once links are followed;
    // nothing for any other file, so a look sent by another device cannot make this computer read
    // and show a file of the owner's.
    static std::optional<QString> confinedPhoto(const QString& path, const QString& folder = backgrounds());
};

} // namespace parvolan::camera
