#pragma once

#include "app/services/files/file_index.h"
#include "app/services/files/local_entry.h"

#include <QString>

#include <optional>

namespace parvolan {

// What a local file page shows for its face, its collection and the search text, worked out
// from plain values alone: a search over a large index then runs in a worker while the window
// goes on, and the rule is tested without a page.
struct VelkPageQuery {
    // 0 "My files" or a folder, 1 "Recents", 2 "Favorites".
    int view = 0;
    // Empty on the pages without a folder.
    QString folder;
    // A collection name, or empty for all files.
    QString collection;
    // The search text, trimmed; empty when nobody searches.
    QString query;
    bool newest = true;
    // The storage root the collections' folder rules are taken from.
    QString home;
    std::optional<LocalEntries> listing;
    std::optional<LocalEntries> starred;
    std::optional<FileIndex> index;

    // How many of the newest files "My files" shows when nobody searches.
    static constexpr int kRecentCount = 6;

    // Whether an entry of a listing or of the starred items is in the collection and holds the
    // search text in its name, in any case.
    bool matches(const LocalEntry& entry) const;
    // The files shown, in the page's order.
    LocalEntries files() const;
    // The folders shown above the files: only on a folder page with no collection chosen.
    LocalEntries folders() const;
};

} // namespace parvolan
