#include "app/platform/velk_platform.h"

#include "app/core/fs/paths.h"
#include "app/core/fs/config_service.h"

#include <QDir>

#include <optional>

namespace parvolan {

namespace {

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The folder part of a path, as a path library's dirname gives it: trailing slashes and
// "." / ".." steps do not count as components.
QString folderOf(const QString& cleaned) {
    const auto slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
}

// The path relative to `home` when it lies strictly inside it.
std::optional<QString> insideHome(const QString& cleaned, const QString& home) {
    if (cleaned == home || !paths::isWithin(cleaned, home))
        return std::nullopt;
    return cleaned.mid(home.endsWith(QLatin1Char('/')) ? home.size() : home.size() + 1);
}

} // namespace

VelkHost::VelkHost(const QString& home)
    : m_home(paths::normalised(home))
    , m_downloads(joined(m_home, QStringLiteral("Downloads"))) {
    // Fixed names joined to home rather than the desktop's localised user folders, so that the
    // sidebar's Downloads is always the folder received files land in.
    const struct {
        const char* name;
        char32_t icon;
        QRgb tint;
    } places[] = {
        {"Desktop", 0xF69E, 0xFFA9C8FF},  {"Documents", 0xF580, 0xFFA8E6C8}, {"Downloads", 0xF01AB, 0xFF9DE1E3},
        {"Pictures", 0xF80D, 0xFFCBB9FF}, {"Movies", 0xF8E7, 0xFFFFB6C8},    {"Music", 0xF7BD, 0xFFFFC4A0},
    };
    for (const auto& place : places) {
        const QString name = QString::fromLatin1(place.name);
        m_places.append(VelkPlace{name, joined(m_home, name), place.icon, place.tint});
    }
}

QString VelkHost::receivedDir() const {
    return joined(m_downloads, QStringLiteral("Parvolan"));
}

QString VelkHost::rootFor(const QString& path) const {
    const QString cleaned = paths::normalised(path);
    return insideHome(cleaned, m_home) ? m_home : folderOf(cleaned);
}

QString VelkHost::placeOf(const QString& path) const {
    const auto relative = insideHome(paths::normalised(path), m_home);
    if (!relative)
        return path;
    QStringList parts{QStringLiteral("Computer")};
    parts += relative->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QStringLiteral("  \u203A  "));
}

const VelkHost& VelkPlatform::host() {
    static const VelkHost record(ConfigService::basePath());
    return record;
}

} // namespace parvolan
