#pragma once

#include <QList>
#include <QRgb>
#include <QString>

namespace parvolan {

// One of the standard folders offered in the sidebar. The path is not checked for existence:
// pages that open it cope with a missing folder themselves.
struct VelkPlace {
    QString name;  // shown as is
    QString path;  // home joined with the name
    char32_t icon; // Material icon code point
    QRgb tint;     // ARGB
};

// The machine the library runs on: its home folder (the storage root of every local file page),
// its standard places and the path texts built on them. Immutable; all operations are pure
// string work and never touch the disk.
class VelkHost {
public:
    // `home` is taken as an absolute path; it is cleaned so that joins never double a slash.
    explicit VelkHost(const QString& home);

    // Code that serves only the phone build tests this; it is always set here.
    bool isDesktop() const { return true; }

    const QString& home() const { return m_home; }
    const QString& downloads() const { return m_downloads; }
    const QList<VelkPlace>& places() const { return m_places; }

    // Where files received from other devices are saved.
    QString receivedDir() const;

    // `home` when `path` lies strictly inside it, else the folder that contains `path`.
    QString rootFor(const QString& path) const;

    // How a location is shown in headings and detail cards: a path strictly inside home reads
    // "Computer  ›  Documents  ›  Invoices"; any other path (home itself included) is returned as is.
    QString placeOf(const QString& path) const;

private:
    QString m_home;
    QString m_downloads;
    QList<VelkPlace> m_places;
};

class VelkPlatform {
public:
    // The one record for this machine, made on first read (from any thread) from the storage
    // root, so the pages and the file services confine to the same folder.
    static const VelkHost& host();
};

} // namespace parvolan
