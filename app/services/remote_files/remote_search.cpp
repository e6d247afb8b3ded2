/*
 * Filters a device's entries by name and collection, then splits them into the lists a page shows.
 * One path works from the index and the other from the folder's listing, and both put entries
 * through the same match test. Nothing is kept between calls, so a page calls again once a missing
 * input arrives.
 */
#include "app/services/remote_files/remote_search.h"

#include "app/core/fs/paths.h"
#include "app/services/files/file_index.h"
#include "app/services/files/local_entry.h"
#include "app/services/remote_files/remote_peer_files.h"

#include <QSet>

#include <algorithm>

namespace parvolan {

namespace {

} // namespace

bool RemoteSearch::matches(const RemoteEntry& entry, const QString& query, const QString& collection) {
    if (!collection.isEmpty() &&
        !LocalCollections::matches(collection, LocalEntry::make(entry.path, entry.directory, entry.size, entry.modified),
                                   QStringLiteral("/")))
        return false;
    const QString words = query.trimmed().toLower();
    // Only the last path step is compared: "doc" finds "/a/doc.txt" but not "/doc/a.txt".
    return words.isEmpty() || paths::lastStep(entry.path).toLower().contains(words);
}

RemoteShown RemoteSearch::shown(const QString& path, const std::optional<QList<RemoteEntry>>& listing,
                                const std::optional<QList<RemoteEntry>>& index, const QString& query,
                                const QString& collection, bool newestFirst) {
    RemoteShown out;
    const bool root = path == QLatin1String("/");
    const QString words = query.trimmed();
    out.searchAll = root && (!words.isEmpty() || !collection.isEmpty());
    if (out.searchAll) {
        // A missing index means loading, while an empty one is a finished search without hits.
        out.loading = !index;
        if (!index)
            return out;
        QList<RemoteEntry> hits;
        for (const RemoteEntry& entry : *index) {
            if (matches(entry, words, collection))
                hits.append(entry);
        }
        // Sorting before the split leaves both lists in the chosen order; the listing branch below
        // keeps the order it was given.
        for (const RemoteEntry& entry : RemotePeerFiles::sorted(std::move(hits), newestFirst))
            (entry.directory ? out.folders : out.files).append(entry);
        return out;
    }
    out.loading = !listing;
    if (!listing)
        return out;
    for (const RemoteEntry& entry : *listing) {
        if (!matches(entry, words, collection))
            continue;
        // With a collection chosen, subfolders are dropped here, though the index search keeps
        // matching ones.
        if (!entry.directory)
            out.files.append(entry);
        else if (collection.isEmpty())
            out.folders.append(entry);
    }
    if (root && words.isEmpty() && collection.isEmpty() && index) {
        QSet<QString> seen;
        for (const RemoteEntry& entry : out.files)
            seen.insert(entry.path);
        QList<RemoteEntry> newest = *index;
        std::stable_sort(newest.begin(), newest.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
            return a.modified > b.modified;
        });
        // The cut comes before the skipping, so fewer than six may remain: 17 folders or already
        // listed files among the 20 leave three.
        newest = newest.mid(0, kRecentLooked);
        for (const RemoteEntry& entry : newest) {
            if (out.recent.size() >= kRecentShown)
                break;
            if (!entry.directory && !seen.contains(entry.path))
                out.recent.append(entry);
        }
    }
    return out;
}

} // namespace parvolan
