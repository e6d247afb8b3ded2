#include "host/computer_notices/application_icon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>

namespace parvolan {

namespace {

// Desktop files and icon files are small; anything larger is not read whole.
constexpr qint64 kDesktopFileLimit = 64 * 1024;
constexpr qint64 kIconFileLimit = 4 * 1024 * 1024;
// The sizes looked at, the nearest to the drawn square first; scalable last but one, the
// theme's own folders before hicolor's.
const char* const kSizes[] = {"96x96", "128x128", "256x256", "64x64", "48x48", "512x512", "scalable", "32x32"};
const char* const kKinds[] = {".png", ".svg", ".xpm"};

// A name that a notification gave: a file name without folders, so it never leads elsewhere.
bool plainName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._+-]*$"));
    return !name.isEmpty() && name.size() <= 255 && form.match(name).hasMatch();
}

// A key of the [Desktop Entry] group, as written (no locale variant).
QString entryKeyOf(const QByteArray& desktopFile, const QByteArray& key) {
    bool inEntry = false;
    for (const QByteArray& raw : desktopFile.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.startsWith(key)) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && line.left(equals).trimmed() == key)
                return QString::fromUtf8(line.mid(equals + 1).trimmed());
        }
    }
    return {};
}

std::optional<QByteArray> readSmall(const QString& path, qint64 limit) {
    QFile file(path);
    if (file.size() > limit || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(limit);
}

} // namespace

ApplicationIcon::ApplicationIcon(QStringList dataFolders) : m_dataFolders(std::move(dataFolders)) {
    if (m_dataFolders.isEmpty())
        m_dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

std::optional<QString> ApplicationIcon::desktopFileOf(const QString& desktopName) const {
    if (!plainName(desktopName))
        return std::nullopt;
    // A desktop file's name is its path under "applications" with each "/" written "-", so
    // "kde-konsole" may be kde/konsole.desktop: each dash is tried as a folder, the first
    // folder level the most common, the plain name first. The name has no "/" or "..": it
    // never leaves the folder.
    QStringList candidates{desktopName};
    for (qsizetype dash = desktopName.indexOf(QLatin1Char('-')); dash > 0 && candidates.size() < 8;
         dash = desktopName.indexOf(QLatin1Char('-'), dash + 1)) {
        QString nested = desktopName;
        nested[dash] = QLatin1Char('/');
        candidates.append(nested);
    }
    for (const QString& folder : m_dataFolders)
        for (const QString& candidate : candidates) {
            const QString path = folder + QStringLiteral("/applications/") + candidate + QStringLiteral(".desktop");
            if (QFileInfo(path).isFile())
                return path;
        }
    return std::nullopt;
}

QString ApplicationIcon::nameOf(const QString& desktopName) const {
    const std::optional<QString> desktopFile = desktopFileOf(desktopName);
    const std::optional<QByteArray> entry = desktopFile ? readSmall(*desktopFile, kDesktopFileLimit) : std::nullopt;
    const QString name = entry ? entryKeyOf(*entry, "Name") : QString();
    return name.isEmpty() ? desktopName : name;
}

std::optional<QString> ApplicationIcon::iconFileOf(const QString& icon) const {
    if (QDir::isAbsolutePath(icon))
        return QFileInfo(icon).isFile() ? std::optional<QString>(icon) : std::nullopt;
    if (!plainName(icon))
        return std::nullopt;
    QStringList themes;
    const QString current = QIcon::themeName();
    if (plainName(current) && current != QLatin1String("hicolor"))
        themes.append(current);
    themes.append(QStringLiteral("hicolor"));
    for (const QString& theme : themes)
        for (const char* size : kSizes)
            for (const QString& folder : m_dataFolders)
                for (const char* kind : kKinds) {
                    const QString path = QStringLiteral("%1/icons/%2/%3/apps/%4%5")
                                             .arg(folder, theme, QLatin1String(size), icon, QLatin1String(kind));
                    if (QFileInfo(path).isFile())
                        return path;
                }
    for (const QString& folder : m_dataFolders)
        for (const char* kind : kKinds) {
            const QString path = folder + QStringLiteral("/pixmaps/") + icon + QLatin1String(kind);
            if (QFileInfo(path).isFile())
                return path;
        }
    return std::nullopt;
}

std::optional<QByteArray> ApplicationIcon::pngOf(const QString& desktopName) const {
    const std::optional<QString> desktopFile = desktopFileOf(desktopName);
    if (!desktopFile)
        return std::nullopt;
    const std::optional<QByteArray> entry = readSmall(*desktopFile, kDesktopFileLimit);
    if (!entry)
        return std::nullopt;
    const std::optional<QString> iconFile = iconFileOf(entryKeyOf(*entry, "Icon"));
    if (!iconFile || QFileInfo(*iconFile).size() > kIconFileLimit)
        return std::nullopt;
    QImageReader reader(*iconFile);
    // A drawing is read at the square's size; a picture keeps its shape inside the square.
    const QSize natural = reader.size();
    if (natural.isValid() && !natural.isEmpty())
        reader.setScaledSize(natural.scaled(kSide, kSide, Qt::KeepAspectRatio));
    const QImage read = reader.read();
    if (read.isNull())
        return std::nullopt;
    QImage square(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage fitted = read.size() == QSize(kSide, kSide)
                                  ? read
                                  : read.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((kSide - fitted.width()) / 2, (kSide - fitted.height()) / 2, fitted);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace parvolan
