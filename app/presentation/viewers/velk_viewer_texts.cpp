/*
 * Turns a file's path, size and times into the short texts that the viewer shows. The functions
 * are static and keep no state, so they can be called in any order. Several of them only pass the
 * question on to a shared helper, which keeps the wording the same as elsewhere. The type names,
 * folder trails, name stems and grouped numbers are put together here.
 */
#include "app/presentation/viewers/velk_viewer_texts.h"

#include "app/core/fs/paths.h"
#include "app/presentation/viewers/velk_picture_images.h"
#include "app/presentation/theme/velk_date.h"
#include "app/presentation/theme/velk_kind.h"
#include "app/services/files/code_language.h"
#include "app/services/files/local_files_service.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>
#include <QQmlEngine>

namespace parvolan {

void VelkViewerTexts::copyText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString VelkViewerTexts::kindName(const QString& path) { return VelkKind::of(QFileInfo(path).fileName()).name(); }

QString VelkViewerTexts::kindLabel(const QString& path) { return VelkKind::of(QFileInfo(path).fileName()).label(); }

QString VelkViewerTexts::baseName(const QString& path) { return QFileInfo(path).fileName(); }

QString VelkViewerTexts::pictureUrl(const QString& path, int side) { return VelkPictureImages::url(path, side); }

// The kind picks the noun and the extension goes before it in capitals, so a photo ending in
// "jpeg" gives "JPEG photo".
QString VelkViewerTexts::typeString(const QString& path) {
    QString noun;
    switch (VelkKind::of(QFileInfo(path).fileName()).value()) {
    case VelkKind::photos: noun = QStringLiteral("photo"); break;
    case VelkKind::videos: noun = QStringLiteral("video"); break;
    case VelkKind::audio: noun = QStringLiteral("audio"); break;
    case VelkKind::documents: noun = QStringLiteral("document"); break;
    case VelkKind::archives: noun = QStringLiteral("archive"); break;
    case VelkKind::apps: noun = QStringLiteral("app"); break;
    default: noun = QStringLiteral("file"); break;
    }
    const QString extension = QFileInfo(path).suffix();
    // suffix() is the part after the last dot, so "a.tar.gz" counts as "gz". Above five characters
    // the extension is left out and the noun stands alone with a capital, as in "Archive".
    if (!extension.isEmpty() && extension.size() <= 5)
        return extension.toUpper() + QLatin1Char(' ') + noun;
    return noun.left(1).toUpper() + noun.mid(1);
}

QString VelkViewerTexts::size(double bytes) { return LocalFilesService::formatSize(qint64(bytes)); }

QString VelkViewerTexts::day(const QDateTime& when) { return VelkDate::day(when); }

QString VelkViewerTexts::dayTime(const QDateTime& when) { return VelkDate::dayTime(when.toLocalTime()); }

// Both paths are normalised before they are compared. With home "/home/ann",
// "/home/ann/Documents/n.txt" gives Home and Documents; "/mnt/disk/n.txt" lies outside and gives
// Computer, mnt and disk. An empty `home` means the user's own home folder.
QString VelkViewerTexts::placeOf(const QString& path, const QString& home) {
    const QString root = paths::normalisedAbsolute(home.isEmpty() ? QDir::homePath() : home);
    const QString folder = paths::parentOf(paths::normalisedAbsolute(path));
    QStringList parts;
    if (const auto inside = paths::relativeWithin(folder, root)) {
        parts << QStringLiteral("Home");
        parts << inside->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        parts << QStringLiteral("Computer");
        parts << folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    // A "." names no folder of its own, so it must not show as a step in the trail.
    parts.removeAll(QStringLiteral("."));
    return parts.join(QStringLiteral("  ›  "));
}

QString VelkViewerTexts::devicePlaceOf(const QString& device, const QString& path) {
    // The device's paths follow POSIX rules whatever the device; only the folder is shown.
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The last part is the file's own name. An empty path has no parts, and removeLast() must not
    // run on an empty list; the device name then stands alone.
    if (!parts.isEmpty())
        parts.removeLast();
    parts.removeAll(QStringLiteral("."));
    parts.prepend(device);
    return parts.join(QStringLiteral("  ›  "));
}

bool VelkViewerTexts::isHtml(const QString& path) { return CodeLanguage::isHtml(path); }

QString VelkViewerTexts::folderOf(const QString& path) { return paths::parentOf(path); }

QString VelkViewerTexts::stem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A dot at position 0 starts a
    // hidden file's name, so ".profile" stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString VelkViewerTexts::grouped(double n) {
    const qint64 value = qint64(n);
    QString digits = QString::number(value < 0 ? -value : value);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 gets one
    // at 4, then at 1. The sign is kept out until the end, or -123 would gain a comma after its
    // minus.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace parvolan
