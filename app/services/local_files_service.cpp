#include "app/services/local_files_service.h"

#include "app/core/path_utils.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace parvolan {

namespace {

// The real path of an existing item, following every link; a missing item or a failing file
// system reaches the caller as the system's own error.
QString resolveLinks(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        const int error = errno;
        throw FileSystemException(QString::fromLocal8Bit(std::strerror(error)), path, error);
    }
    return QFile::decodeName(resolved);
}

// The absolute, normalised form of `path`. QDir::cleanPath keeps ".." steps that climb above
// "/" ("/../home/ann"); the file system stays at "/" there, and so must the check, or a path
// inside the root would be taken for one outside it.
QString normalisedAbsolute(const QString& path) {
    QString normalised = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    while (normalised.startsWith(QLatin1String("/..")) &&
           (normalised.size() == 3 || normalised.at(3) == QLatin1Char('/')))
        normalised = normalised.size() == 3 ? QStringLiteral("/") : normalised.mid(3);
    return normalised;
}

} // namespace

LocalFilesService::LocalFilesService(const QString& root)
    : m_root(normalisedAbsolute(root)) {}

QString LocalFilesService::checkedIn(const QString& root, const QString& path, bool newPath) {
    const QString normalised = normalisedAbsolute(path);
    if (!paths::isWithin(normalised, root))
        throw FileSystemException(QStringLiteral("This location is outside your storage"));
    const QString item = newPath ? paths::parentOf(normalised) : normalised;
    const QString realItem = resolveLinks(item);
    const QString realRoot = resolveLinks(root);
    if (!paths::isWithin(realItem, realRoot))
        throw FileSystemException(QStringLiteral("This shortcut leads outside your storage"));
    return normalised;
}

QCoro::Task<QString> LocalFilesService::checked(QString path, bool newPath) const {
    co_return checkedIn(m_root, path, newPath);
}

QString LocalFilesService::validName(const QString& name) {
    const QString trimmed = name.trimmed();
    bool refused = trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..");
    for (const QChar c : trimmed) {
        if (refused)
            break;
        refused = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20;
    }
    if (refused)
        throw FileSystemException(QStringLiteral("Use a name without slashes or control characters"));
    return trimmed;
}

QString LocalFilesService::formatSize(qint64 bytes) {
    constexpr double kKilo = 1024.0;
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / kKilo, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1024LL * 1024 * 1024)
        return QString::number(double(bytes) / (kKilo * kKilo), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / (kKilo * kKilo * kKilo), 'f', 1) + QStringLiteral(" GB");
}

} // namespace parvolan
