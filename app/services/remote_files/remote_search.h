#pragma once

#include "app/services/peer/client/remote_files.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// What one folder page of a device shows for the words typed into its search field and the
// collection chosen: the matching folders and files, and at the root the newest files.
struct RemoteShown {
    QList<RemoteEntry> folders;
    QList<RemoteEntry> files;
    QList<RemoteEntry> recent;
    // The whole device is searched (its index), not only the folder's listing.
    bool searchAll = false;
    // What it needs has not been read yet.
    bool loading = false;
};

class RemoteSearch {
public:
    // How many of the newest files the root shows, and among how many newest entries.
    static constexpr int kRecentShown = 6;
    static constexpr int kRecentLooked = 20;

    // The entry belongs to the collection (none: every entry does) and its lower-cased name
    // holds the trimmed, lower-cased query.
    static bool matches(const RemoteEntry& entry, const QString& query, const QString& collection);

    // At the root a query or a collection searches the device's index; everywhere else the
    // folder's own listing is filtered. Folders first, each path once.
    static RemoteShown shown(const QString& path, const std::optional<QList<RemoteEntry>>& listing,
                             const std::optional<QList<RemoteEntry>>& index, const QString& query,
                             const QString& collection, bool newestFirst);
};

} // namespace parvolan
