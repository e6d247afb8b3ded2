#pragma once

#include "app/core/async/task.h"

#include <QHash>
#include <QList>
#include <QRgb>
#include <QString>
#include <QVariantList>

#include <functional>

namespace parvolan {

// One of the desktop's user folders offered in the sidebar, on "My files" and to browsers.
struct VelkPlace {
    QString name;  // the folder's own name, shown as is
    QString path;  // inside home
    char32_t icon; // its symbol's code point in the shipped icon font
    QRgb tint;     // ARGB
};

// The desktop's user folders, in the order the places are offered.
enum class VelkUserDir { desktop, documents, download, pictures, videos, music };
// Where the desktop keeps one of them (as `xdg-user-dir` answers), "" when it keeps none.
using VelkUserDirs = std::function<QString(VelkUserDir)>;

// The machine the library runs on: its home folder (the storage root of every local file page),
// its user folders and the path texts built on them. Immutable; all operations but
// existingPlaces() are pure string work and never touch the disk.
class VelkHost {
public:
    // `home` is taken as an absolute path; it is cleaned so that joins never double a slash.
    // Without `userDirs` the folders are the usual English names in home; a folder the desktop
    // keeps outside home, or at home itself (a folder switched off), is no place here.
    explicit VelkHost(const QString& home, const VelkUserDirs& userDirs = {});

    // Code that serves only the phone build tests this; it is always set here.
    bool isDesktop() const { return true; }

    const QString& home() const { return m_home; }
    const QString& downloads() const { return m_downloads; }
    const QList<VelkPlace>& places() const { return m_places; }
    // The desktop's user folder of that kind inside home, or empty when it has none there.
    QString userDirPath(VelkUserDir dir) const { return m_userDirs.value(int(dir)); }
    // The places whose folder is there now: only those are offered. Reads the disk; call it
    // in a worker.
    QList<VelkPlace> existingPlaces() const;
    // The rows a sidebar or a page lists for `places`, the received folder last: maps of
    // "name", "path", "tint" and "icon" (the symbol's character in the shipped icon font).
    QVariantList placeRows(const QList<VelkPlace>& places) const;

    // Where files received from other devices are saved.
    QString receivedDir() const;

    // `home` when `path` lies strictly inside it, else the folder that contains `path`.
    QString rootFor(const QString& path) const;

    // How a location is shown in headings and detail cards: a path strictly inside home reads
    // "Computer  ›  Documents  ›  Invoices", home itself "Computer"; any other path is returned as is.
    QString placeOf(const QString& path) const;

private:
    QString m_home;
    QString m_downloads;
    QList<VelkPlace> m_places;
    QHash<int, QString> m_userDirs;
};

// Where the window's Go entries lead in `home`: the desktop's own user folder (with the name and
// place its settings give) when `home` is this machine's, else the usual English name there.
QString velkGoFolder(const QString& home, VelkUserDir dir);

class VelkPlatform {
public:
    // The one record for this machine, made on first read (from any thread) from the storage
    // root, so the pages and the file services confine to the same folder.
    static const VelkHost& host();
    // The user folders the desktop keeps, read from its settings (user-dirs.dirs).
    static QString userDir(VelkUserDir dir);
    // The host's rows of the places that are there now (VelkHost::placeRows), read in a worker.
    static Task<QVariantList> existingPlaceRows();
};

} // namespace parvolan
