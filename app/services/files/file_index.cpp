#include "app/services/files/file_index.h"

#include "app/services/files/code_language.h"

#include <algorithm>
#include <vector>

namespace parvolan {

namespace {

bool hasOneOf(const QString& extension, std::initializer_list<QLatin1StringView> known) {
    return std::any_of(known.begin(), known.end(), [&](QLatin1StringView e) { return extension == e; });
}

bool isPhoto(const QString& extension) {
    return hasOneOf(extension, {QLatin1StringView(".jpg"), QLatin1StringView(".jpeg"), QLatin1StringView(".png"),
                                QLatin1StringView(".webp"), QLatin1StringView(".gif"), QLatin1StringView(".heic")});
}

bool isVideo(const QString& extension) {
    return hasOneOf(extension, {QLatin1StringView(".mp4"), QLatin1StringView(".mkv"), QLatin1StringView(".mov"),
                                QLatin1StringView(".webm"), QLatin1StringView(".avi")});
}

bool isAudio(const QString& extension) {
    return hasOneOf(extension, {QLatin1StringView(".mp3"), QLatin1StringView(".wav"), QLatin1StringView(".m4a"),
                                QLatin1StringView(".flac"), QLatin1StringView(".ogg"), QLatin1StringView(".aac")});
}

bool isDocument(const QString& extension) {
    return hasOneOf(extension,
                    {QLatin1StringView(".pdf"), QLatin1StringView(".txt"), QLatin1StringView(".doc"),
                     QLatin1StringView(".docx"), QLatin1StringView(".xls"), QLatin1StringView(".xlsx"),
                     QLatin1StringView(".ppt"), QLatin1StringView(".pptx"), QLatin1StringView(".csv"),
                     QLatin1StringView(".tsv"), QLatin1StringView(".md"), QLatin1StringView(".markdown"),
                     QLatin1StringView(".rtf"), QLatin1StringView(".odt")});
}

bool isUnder(const QString& path, const QString& rootPrefix, std::initializer_list<QLatin1StringView> folders) {
    if (!path.startsWith(rootPrefix))
        return false;
    const QStringView rest = QStringView(path).mid(rootPrefix.size());
    return std::any_of(folders.begin(), folders.end(), [&](QLatin1StringView folder) { return rest.startsWith(folder); });
}

QString rootPrefixOf(const QString& root) {
    return root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
}

bool matchesWithPrefix(const QString& name, const LocalEntry& entry, const QString& rootPrefix) {
    if (name == QLatin1String("Photos"))
        return isPhoto(entry.extension);
    if (name == QLatin1String("Videos"))
        return isVideo(entry.extension);
    if (name == QLatin1String("Audio"))
        return isAudio(entry.extension);
    if (name == QLatin1String("Documents"))
        return isDocument(entry.extension);
    if (name == QLatin1String("Code"))
        return !entry.isDirectory && CodeLanguage::isSourceName(entry.lowerName, entry.size);
    if (name == QLatin1String("Downloads"))
        return isUnder(entry.path, rootPrefix, {QLatin1StringView("Download/"), QLatin1StringView("Downloads/")});
    if (name == QLatin1String("Received"))
        return isUnder(entry.path, rootPrefix,
                       {QLatin1StringView("Download/Parvolan/"), QLatin1StringView("Downloads/Parvolan/")});
    return true;
}

bool byLowerName(const LocalEntry& a, const LocalEntry& b) { return a.lowerName < b.lowerName; }

} // namespace

const QStringList& LocalCollections::names() {
    static const QStringList kNames = {QStringLiteral("Photos"),    QStringLiteral("Videos"), QStringLiteral("Audio"),
                                       QStringLiteral("Documents"), QStringLiteral("Code"),   QStringLiteral("Downloads"),
                                       QStringLiteral("Received")};
    return kNames;
}

bool LocalCollections::matches(const QString& name, const LocalEntry& entry, const QString& root) {
    return matchesWithPrefix(name, entry, rootPrefixOf(root));
}

bool LocalCollections::isMedia(const QString& extension) {
    return isPhoto(extension) || isVideo(extension) || isAudio(extension);
}

FileIndex::FileIndex()
    : m_data(std::make_shared<const Data>()) {}

FileIndex FileIndex::build(const QString& root, const LocalEntries& entries) {
    // Orders are found on positions rather than on the entries themselves: moving a position
    // is cheap, moving an entry is not, and the entries are copied once into each list.
    std::vector<qsizetype> byName(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i)
        byName[size_t(i)] = i;
    std::vector<qsizetype> newest = byName;
    // Stable, so entries with equal names keep one order from build to build.
    std::stable_sort(byName.begin(), byName.end(),
                     [&](qsizetype a, qsizetype b) { return byLowerName(entries[a], entries[b]); });
    std::sort(newest.begin(), newest.end(),
              [&](qsizetype a, qsizetype b) { return LocalEntry::newestFirst(entries[a], entries[b]); });

    // Which collections each entry belongs to, asked once per entry.
    const QString rootPrefix = rootPrefixOf(root);
    const QStringList& names = LocalCollections::names();
    std::vector<quint8> memberships(size_t(entries.size()), 0);
    std::vector<qsizetype> sizes(size_t(names.size()), 0);
    auto data = std::make_shared<Data>();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LocalEntry& entry = entries[i];
        for (qsizetype c = 0; c < names.size(); ++c) {
            if (matchesWithPrefix(names[c], entry, rootPrefix)) {
                memberships[size_t(i)] |= quint8(1u << c);
                ++sizes[size_t(c)];
            }
        }
        data->totalBytes += entry.size;
        if (LocalCollections::isMedia(entry.extension))
            ++data->mediaCount;
    }

    const auto listOf = [&](const std::vector<qsizetype>& order, int collection) {
        LocalEntries list;
        list.reserve(collection < 0 ? entries.size() : sizes[size_t(collection)]);
        for (const qsizetype i : order) {
            if (collection < 0 || (memberships[size_t(i)] & (1u << collection)))
                list.append(entries[i]);
        }
        return list;
    };
    data->byName = listOf(byName, -1);
    data->newest = listOf(newest, -1);
    for (qsizetype c = 0; c < names.size(); ++c) {
        data->collectionsByName.insert(names[c], listOf(byName, int(c)));
        data->collectionsNewest.insert(names[c], listOf(newest, int(c)));
    }

    FileIndex index;
    index.m_data = std::move(data);
    return index;
}

qsizetype FileIndex::length() const { return m_data->byName.size(); }

qint64 FileIndex::totalBytes() const { return m_data->totalBytes; }

qsizetype FileIndex::mediaCount() const { return m_data->mediaCount; }

LocalEntries FileIndex::collection(const std::optional<QString>& name, bool newestFirst) const {
    const auto& collections = newestFirst ? m_data->collectionsNewest : m_data->collectionsByName;
    if (name) {
        const auto found = collections.constFind(*name);
        if (found != collections.constEnd())
            return found.value();
    }
    return newestFirst ? m_data->newest : m_data->byName;
}

LocalEntries FileIndex::search(const QString& query, bool newestFirst, const std::optional<QString>& collection) const {
    const LocalEntries entries = this->collection(collection, newestFirst);
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return entries;
    LocalEntries found;
    for (const LocalEntry& entry : entries) {
        if (entry.lowerName.contains(needle))
            found.append(entry);
    }
    return found;
}

} // namespace parvolan
