/*
 * Picks the entries a page shows by a fixed order of checks: a folder comes before the view
 * number, then the starred items, then the index. Listings and starred items are filtered and
 * sorted here, while the index is handed the search text and collection. A source that is not set
 * gives an empty list.
 */
#include "app/presentation/workspace/velk_page_query.h"

#include <algorithm>

namespace parvolan {

namespace {

bool byLowerName(const LocalEntry& a, const LocalEntry& b) {
    return a.lowerName < b.lowerName;
}

} // namespace

bool VelkPageQuery::matches(const LocalEntry& entry) const {
    if (!collection.isEmpty() && !LocalCollections::matches(collection, entry, home))
        return false;
    return query.isEmpty() || entry.lowerName.contains(query.toLower());
}

LocalEntries VelkPageQuery::files() const {
    // A folder's files and the starred items: those that match, in the page's order.
    const auto shownOf = [this](const LocalEntries& entries, bool filesOnly) {
        LocalEntries shown;
        for (const LocalEntry& entry : entries)
            if (!(filesOnly && entry.isDirectory) && matches(entry))
                shown.append(entry);
        // Stable, so entries that compare equal keep the order they came in.
        std::stable_sort(shown.begin(), shown.end(), newest ? &LocalEntry::newestFirst : &byLowerName);
        return shown;
    };
    if (!folder.isEmpty())
        return listing ? shownOf(*listing, true) : LocalEntries();
    if (view == 2)
        return shownOf(starred.value_or(LocalEntries()), false);
    if (!index)
        return {};
    const std::optional<QString> chosen = collection.isEmpty() ? std::nullopt : std::optional<QString>(collection);
    // This view asks for newest first whatever `newest` says.
    if (view == 1)
        return index->search(query, true, chosen);
    if (!chosen && query.isEmpty()) {
        LocalEntries newestFiles = index->collection(std::nullopt, true);
        // The size is checked because resize would also lengthen: four files would gain two blank
        // entries.
        if (newestFiles.size() > kRecentCount)
            newestFiles.resize(kRecentCount);
        return newestFiles;
    }
    return index->search(query, newest, chosen);
}

LocalEntries VelkPageQuery::folders() const {
    if (folder.isEmpty() || !collection.isEmpty() || !listing)
        return {};
    LocalEntries shown;
    for (const LocalEntry& entry : *listing)
        if (entry.isDirectory && matches(entry))
            shown.append(entry);
    std::stable_sort(shown.begin(), shown.end(), &byLowerName);
    return shown;
}

} // namespace parvolan
