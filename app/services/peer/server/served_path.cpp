/*
 * Checks a path against a storage root with links resolved on both, then answers in the root's
 * unresolved spelling.
 */
#include "app/services/peer/server/served_path.h"

#include "app/core/fs/paths.h"
#include "app/core/fs/security_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace parvolan {

std::optional<QString> servedAsItLies(const QString& root, const QString& path) {
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    // A missing file resolves to an empty path.
    if (realRoot.isEmpty() || realPath.isEmpty() || !paths::isWithin(realPath, realRoot, paths::Root::excluded))
        return std::nullopt;
    const QString relative = paths::relativePath(realPath, realRoot);
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only names below the root count: a root inside a dot folder can still serve.
    if (std::any_of(segments.begin(), segments.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); }))
        return std::nullopt;
    if (SecurityUtils::isPrivate(realPath, realRoot))
        return std::nullopt;
    // With root `/s` linking to `/d`, and `/d/a` to `/d/b`, asking for `/s/a/x` gives `/s/b/x`.
    return QDir(root).filePath(relative);
}

} // namespace parvolan
