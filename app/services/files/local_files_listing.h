#pragma once

#include "app/services/files/local_entry.h"

#include <QString>
#include <QStringList>

namespace parvolan {

// A listing that may stop short of the whole folder.
struct LocalListing {
    LocalEntries entries;
    bool cut = false; // the folder holds more entries than these
};

// The blocking side of LocalFilesService's reading: listing one folder and walking trees into
// file entries. Everything here runs in a worker on plain values; callers hand in the
// normalised home folder (read on the loop) so that no worker reads the environment.
class LocalFilesListing {
public:
    // $HOME, absolute and normalised; empty when it is not set.
    static QString normalisedHome();

    // Whether a walk leaves the child folder `name` of `folder` unentered: private names,
    // "Android", "node_modules", "Pods", the home folder's "Library" and packages that look like
    // folders ("Photos.app", "Project.xcodeproj").
    static bool skipIndex(const QString& folder, const QString& name, const QString& home = normalisedHome());

    // The direct children of `folder`, in the file system's order, without links, private names
    // and (in the home folder) "Library". Throws FileSystemException when the folder cannot be
    // read at all.
    static LocalEntries listFolder(const QString& folder, const QString& home);
    // The same listing stopped at `limit` entries: the folder is read no further than needed to
    // fill it and to learn whether one more entry exists (then `cut` is true).
    static LocalListing listFolder(const QString& folder, int limit, const QString& home);

    // The files of the tree under `folder`, depth first, at most `limit`. Links are neither
    // listed nor followed; folders that cannot be read are left out silently.
    static LocalEntries walk(const QString& folder, int limit, const QString& home);

    // The files under each folder of `paths` and each regular file of `paths` itself, at most
    // `limit` in all; links and anything else are left out.
    static LocalEntries walkWithin(const QStringList& paths, int limit, const QString& home);
};

} // namespace parvolan
