#include "app/services/playback/media_backend.h"

#include <QByteArray>

namespace parvolan {

QString chooseMediaBackend() {
    static constexpr char kBackend[] = "gstreamer";
    // Set over whatever the environment says: a user's shell exporting another backend for some
    // other program must not change how this one decodes.
    qputenv("QT_MEDIA_BACKEND", QByteArray(kBackend));
    return QString::fromLatin1(kBackend);
}

} // namespace parvolan
