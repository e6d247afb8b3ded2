#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// The icon of an installed application, found the way a desktop finds it: the application's
// desktop file in the data folders' "applications", its Icon key, and that icon as a file of
// the icon theme (or the path the key names), drawn into a square of `kSide` pixels as PNG.
// Nothing when the name is not a plain desktop file name, no such application is installed,
// its icon cannot be found or read. Reads files: call it off the interface thread.
class ApplicationIcon {
public:
    static constexpr int kSide = 96;

    // `dataFolders` are where "applications" and "icons" are looked for, in order; empty: the
    // XDG data folders.
    explicit ApplicationIcon(QStringList dataFolders = {});

    std::optional<QByteArray> pngOf(const QString& desktopName) const;
    // The installed desktop file of that name; nothing for a name that is not a plain desktop
    // file name or is not installed.
    std::optional<QString> desktopFileOf(const QString& desktopName) const;
    // The application's display name from its desktop file's Name key; the name itself when
    // no such application is installed or the file names none.
    QString nameOf(const QString& desktopName) const;

private:
    std::optional<QString> iconFileOf(const QString& icon) const;

    QStringList m_dataFolders;
};

} // namespace parvolan
