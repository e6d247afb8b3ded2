#include "app/services/files/local_files_service.h"

#include "app/core/text/size_text.h"
#include "app/core/async/task.h"
#include "app/core/async/worker.h"

#include "app/core/fs/paths.h"

#include <cstring>

namespace parvolan {

namespace {

// The real path of an existing item, following every link; a missing item or a failing file
// system reaches the caller as the system's own error.
QString resolveLinks(const QString& path) {
    int error = 0;
    std::optional<QString> real = paths::realPath(path, &error);
    if (!real)
        throw FileSystemException(QString::fromLocal8Bit(std::strerror(error)), path, error);
    return *std::move(real);
}

} // namespace

LocalFilesService::LocalFilesService(const QString& root)
    : m_root(paths::normalisedAbsolute(root)) {}

QString LocalFilesService::checkedIn(const QString& root, const QString& path, bool newPath) {
    const QString normalised = paths::normalisedAbsolute(path);
    if (!paths::isWithin(normalised, root))
        throw FileSystemException(QStringLiteral("This location is outside your storage"));
    const QString item = newPath ? paths::parentOf(normalised) : normalised;
    const QString realItem = resolveLinks(item);
    const QString realRoot = resolveLinks(root);
    if (!paths::isWithin(realItem, realRoot))
        throw FileSystemException(QStringLiteral("This shortcut leads outside your storage"));
    return normalised;
}

Task<QString> LocalFilesService::checked(QString path, bool newPath) const {
    // Resolving links waits on the disk, which may be a slow or hung mount: never on the loop.
    auto check = [root = m_root, path, newPath] { return checkedIn(root, path, newPath); };
    const QString normalised = co_await inWorker(std::move(check));
    co_return normalised;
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
    return sizeText(bytes);
}

QString LocalFilesService::formatWhen(const QDateTime& when, const QDateTime& now) {
    // English abbreviations whatever the locale, like the rest of the interface's texts.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = when.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    // Calendar days, not 24-hour spans: 23:59 yesterday is "Yesterday" at 00:01 today.
    const qint64 daysAgo = day.daysTo(today);
    if (daysAgo == 0) {
        const QTime time = local.time();
        return QStringLiteral("Today %1:%2")
            .arg(time.hour(), 2, 10, QLatin1Char('0'))
            .arg(time.minute(), 2, 10, QLatin1Char('0'));
    }
    if (daysAgo == 1)
        return QStringLiteral("Yesterday");
    QString text = QLatin1String(kMonths[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.day());
    if (day.year() != today.year())
        text += QStringLiteral(", ") + QString::number(day.year());
    return text;
}

} // namespace parvolan
