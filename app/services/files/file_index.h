#pragma once

#include "app/services/files/local_entry.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace parvolan {

class FoundFiles;

// The fixed collections of a file index and the rule for each.
class LocalCollections {
public:
    // "Photos", "Videos", "Audio", "Documents", "Code", "Downloads", "Received", in that order.
    static const QStringList& names();

    // Whether `entry` belongs to the collection `name` of an index over `root`; a name that is
    // not a collection matches every entry.
    static bool matches(const QString& name, const LocalEntry& entry, const QString& root);

    // Whether the extension (".jpg") is a photo, video or audio one.
    static bool isMedia(const QString& extension);
};

// An immutable snapshot of a tree's files, sorted both ways and split into the collections up
// front, so that the interface switches order, collection and search without sorting again.
// The entries are held once, in name order; the newest-first order and each collection keep
// the places of their entries, and a list of them is made when first asked for. Copies share
// one snapshot, and may be read from several threads.
class FileIndex {
public:
    // The index with no entries, empty collections and zero totals.
    FileIndex();
    static FileIndex empty() { return FileIndex(); }

    // An index of `entries`; the folder rules of the collections are taken relative to `root`.
    static FileIndex build(const QString& root, const LocalEntries& entries);
    // The same index, made by taking the entries over rather than copying them once more.
    static FileIndex build(const QString& root, LocalEntries&& entries);
    // An index of the files a walk found, their entries made straight in the index's order.
    static FileIndex buildFromWalk(const QString& root, FoundFiles&& files);

    qsizetype length() const;
    qint64 totalBytes() const;
    qsizetype mediaCount() const;

    // The entries of a collection, by name or newest first; every entry when `name` is absent
    // or not a collection.
    LocalEntries collection(const std::optional<QString>& name, bool newestFirst) const;

    // The entries of `collection` (or all) whose lower-case name contains the trimmed,
    // lower-cased query; a blank query answers the whole collection.
    LocalEntries search(const QString& query, bool newestFirst,
                        const std::optional<QString>& collection = std::nullopt) const;

    // What an index holds; only its builds know it.
    struct Data;
    explicit FileIndex(std::shared_ptr<const Data> data)
        : m_data(std::move(data)) {}

private:

    std::shared_ptr<const Data> m_data;
};

} // namespace parvolan
