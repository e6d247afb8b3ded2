/*
 * Works out once where this machine's home and user folders are, then answers path questions from
 * that record. The VelkHost constructor filters the desktop's folders down to those strictly
 * inside home, and the later lookups read what it stored. existingPlaces() looks at the disk, so
 * existingPlaceRows() runs it in a worker and builds the rows from its result afterwards.
 * velkGoFolder() uses the record for this machine's home and plain English names for another one.
 */
#include "app/platform/velk_platform.h"

#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/fs/config_service.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>

#include <optional>

namespace parvolan {

namespace {

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The folder part of a path, as a path library's dirname gives it: trailing slashes and
// "." / ".." steps do not count as components.
QString folderOf(const QString& cleaned) {
    // Expects a cleaned path: "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
    const auto slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
}

// The path relative to `home` when it lies strictly inside it.
std::optional<QString> insideHome(const QString& cleaned, const QString& home) {
    if (cleaned == home || !paths::isWithin(cleaned, home))
        return std::nullopt;
    // Drops home and the slash after it: with "/home/u" (7 characters) "/home/u/Music/Jazz" is cut
    // at 8, leaving "Music/Jazz". A home that already ends in a slash, such as "/", has no second
    // one to skip.
    return cleaned.mid(home.endsWith(QLatin1Char('/')) ? home.size() : home.size() + 1);
}

QString symbolText(char32_t point) {
    // The length of 1 is required: without it fromUcs4 reads on until a zero, and a single code
    // point has none after it.
    return QString::fromUcs4(&point, 1);
}

} // namespace

VelkHost::VelkHost(const QString& home, const VelkUserDirs& userDirs)
    : m_home(paths::normalised(home)) {
    // The order of this table is the order of the places and so of the rows built from them.
    const struct {
        VelkUserDir dir;
        const char* usualName;
        char32_t icon;
        QRgb tint;
    } places[] = {
        // Symbols of the shipped icon font: computer, description, download, image, movie, music_note.
        {VelkUserDir::desktop, "Desktop", 0xE30A, 0xFFA9C8FF},    {VelkUserDir::documents, "Documents", 0xE873, 0xFFA8E6C8},
        {VelkUserDir::download, "Downloads", 0xE171, 0xFF9DE1E3}, {VelkUserDir::pictures, "Pictures", 0xE251, 0xFFCBB9FF},
        {VelkUserDir::videos, "Videos", 0xE02C, 0xFFFFB6C8},      {VelkUserDir::music, "Music", 0xE3A1, 0xFFFFC4A0},
    };
    // Stands as the fallback when the desktop's download folder is skipped below, so receivedDir()
    // still has a parent folder.
    m_downloads = joined(m_home, QStringLiteral("Downloads"));
    for (const auto& place : places) {
        const QString path = userDirs ? paths::normalised(userDirs(place.dir))
                                      : joined(m_home, QString::fromLatin1(place.usualName));
        // Only folders inside home can be opened: it is the storage root of the file pages.
        if (path.isEmpty() || !insideHome(path, m_home))
            continue;
        if (place.dir == VelkUserDir::download)
            m_downloads = path;
        // A skipped folder gets no entry, which is why userDirPath() answers an empty string for
        // it.
        m_userDirs.insert(int(place.dir), path);
        m_places.append(VelkPlace{paths::lastName(path), path, place.icon, place.tint});
    }
}

QList<VelkPlace> VelkHost::existingPlaces() const {
    QList<VelkPlace> there;
    for (const VelkPlace& place : m_places) {
        // isDir() follows symbolic links, so a link to a folder counts as a place.
        if (QFileInfo(place.path).isDir())
            there.append(place);
    }
    return there;
}

QVariantList VelkHost::placeRows(const QList<VelkPlace>& places) const {
    QVariantList rows;
    // fromRgba keeps the alpha byte of the tint, which the QColor constructor taking a QRgb would
    // ignore. The received row added after the loop is not checked on disk, so even an empty list
    // yields one row.
    for (const VelkPlace& place : places)
        rows.append(QVariantMap{{QStringLiteral("name"), place.name},
                                {QStringLiteral("path"), place.path},
                                {QStringLiteral("tint"), QColor::fromRgba(place.tint)},
                                {QStringLiteral("icon"), symbolText(place.icon)}});
    // Received files come in: call_received of the icon font.
    rows.append(QVariantMap{{QStringLiteral("name"), QStringLiteral("Received")},
                            {QStringLiteral("path"), receivedDir()},
                            {QStringLiteral("tint"), QColor::fromRgba(0xFFFFB6C8)},
                            {QStringLiteral("icon"), symbolText(0xE0B5)}});
    return rows;
}

QString VelkHost::receivedDir() const {
    return joined(m_downloads, QStringLiteral("Parvolan"));
}

QString VelkHost::rootFor(const QString& path) const {
    const QString cleaned = paths::normalised(path);
    // Home itself is not strictly inside home, so for "/home/u" the root is its parent, "/home".
    return insideHome(cleaned, m_home) ? m_home : folderOf(cleaned);
}

QString VelkHost::placeOf(const QString& path) const {
    const QString cleaned = paths::normalised(path);
    // Home is "Computer", as the breadcrumb names it: a top folder's page reads "Computer".
    if (!cleaned.isEmpty() && cleaned == m_home)
        return QStringLiteral("Computer");
    const auto relative = insideHome(cleaned, m_home);
    if (!relative)
        return path;
    QStringList parts{QStringLiteral("Computer")};
    parts += relative->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QStringLiteral("  \u203A  "));
}

const VelkHost& VelkPlatform::host() {
    // A function-local static is initialised once even when threads race for it. The base path is
    // therefore read a single time, and a later change to it does not show here.
    static const VelkHost record(ConfigService::basePath(), &VelkPlatform::userDir);
    return record;
}

Task<QVariantList> VelkPlatform::existingPlaceRows() {
    const VelkHost& record = host();
    // Capturing by reference is sound because the record is a static that outlives the worker's
    // job.
    auto looking = [&record] { return record.existingPlaces(); };
    const QList<VelkPlace> there = co_await inWorker(std::move(looking));
    co_return record.placeRows(there);
}

QString VelkPlatform::userDir(VelkUserDir dir) {
    // Indexed by the value of VelkUserDir, so the entries must follow the order of that enum:
    // videos is 4 and picks MoviesLocation. A new enumerator needs its entry at the same position.
    static constexpr QStandardPaths::StandardLocation kLocations[] = {
        QStandardPaths::DesktopLocation,  QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
        QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,    QStandardPaths::MusicLocation,
    };
    return QStandardPaths::writableLocation(kLocations[static_cast<int>(dir)]);
}

QString velkGoFolder(const QString& home, VelkUserDir dir) {
    const VelkHost& host = VelkPlatform::host();
    // For this machine's home the answer may be empty, when the desktop keeps no such folder
    // inside it; another home gets a joined name without a check that it exists.
    if (paths::normalised(home) == host.home())
        return host.userDirPath(dir);
    static const QHash<int, QString> usual{{int(VelkUserDir::desktop), QStringLiteral("Desktop")},
                                           {int(VelkUserDir::documents), QStringLiteral("Documents")},
                                           {int(VelkUserDir::download), QStringLiteral("Downloads")},
                                           {int(VelkUserDir::pictures), QStringLiteral("Pictures")},
                                           {int(VelkUserDir::videos), QStringLiteral("Videos")},
                                           {int(VelkUserDir::music), QStringLiteral("Music")}};
    return joined(home, usual.value(int(dir)));
}

} // namespace parvolan
