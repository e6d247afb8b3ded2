#pragma once

#include <QString>

namespace parvolan::paths {

// True when `path` is `root` or lies inside it. Both must be normalised absolute paths; the
// comparison is by whole components ("/home/ann2" is not inside "/home/ann").
inline bool isWithin(const QString& path, const QString& root) {
    if (path == root)
        return true;
    if (root == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

// The folder holding a normalised absolute path ("/" for "/" itself).
inline QString parentOf(const QString& path) {
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace parvolan::paths
