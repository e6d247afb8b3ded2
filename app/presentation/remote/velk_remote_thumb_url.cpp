/*
 * Builds the picture address that the thumbnail provider takes apart again, and names a file's
 * kind from its last path step.
 */
#include "app/presentation/remote/velk_remote_thumb_url.h"

#include "app/presentation/remote/velk_remote_thumbs.h"
#include "app/presentation/theme/velk_kind.h"

namespace parvolan {

QString VelkRemoteThumbUrl::of(const QString& fingerprint, const QString& path, qint64 size, qint64 modifiedMs) {
    // One arg call fills both places, so percent signs in the encoded path are not taken for
    // markers.
    return QStringLiteral("image://%1/%2")
        .arg(VelkRemoteThumbs::kProvider,
             VelkRemoteThumbs::idOf(VelkRemoteThumbs::Request{fingerprint, path, size, modifiedMs}));
}

QString VelkRemoteThumbUrl::kindOf(const QString& path) {
    return VelkKind::of(path.section(QLatin1Char('/'), -1)).name();
}

} // namespace parvolan
