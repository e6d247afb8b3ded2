#include "app/services/files/file_index.h"

#include "app/services/files/code_language.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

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

// The collections in the order of LocalCollections::names(); each is one bit of a membership mask.
enum Collection : int { kPhotos, kVideos, kAudio, kDocuments, kCode, kDownloads, kReceived, kCollectionCount };

constexpr quint8 bit(int collection) { return quint8(1u << collection); }

// The memberships that the extension alone decides.
quint8 extensionMemberships(const QString& extension) {
    return quint8((isPhoto(extension) ? bit(kPhotos) : 0) | (isVideo(extension) ? bit(kVideos) : 0)
                  | (isAudio(extension) ? bit(kAudio) : 0) | (isDocument(extension) ? bit(kDocuments) : 0));
}

constexpr quint8 kMediaMemberships = bit(kPhotos) | bit(kVideos) | bit(kAudio);

// The memberships that need more than the extension: the name, the size and the path.
quint8 otherMemberships(const LocalEntry& entry, const QString& rootPrefix) {
    quint8 bits = 0;
    if (!entry.isDirectory && CodeLanguage::isSourceName(entry.lowerName, entry.size))
        bits |= bit(kCode);
    if (isUnder(entry.path, rootPrefix, {QLatin1StringView("Download/"), QLatin1StringView("Downloads/")}))
        bits |= bit(kDownloads);
    if (isUnder(entry.path, rootPrefix,
                {QLatin1StringView("Download/Parvolan/"), QLatin1StringView("Downloads/Parvolan/")}))
        bits |= bit(kReceived);
    return bits;
}

bool matchesWithPrefix(const QString& name, const LocalEntry& entry, const QString& rootPrefix) {
    const qsizetype collection = LocalCollections::names().indexOf(name);
    if (collection < 0)
        return true;
    const quint8 bits = collection < kCode ? extensionMemberships(entry.extension) : otherMemberships(entry, rootPrefix);
    return bits & bit(int(collection));
}

// Answers extensionMemberships for every entry of a build. A tree has few distinct extensions,
// and the walk hands out one shared string per extension, so the answer is nearly always the
// last one, recognised by its characters' address without comparing them.
class ExtensionMemberships {
public:
    quint8 of(const QString& extension) {
        if (extension.constData() == m_lastData && extension.size() == m_lastSize)
            return m_lastBits;
        const auto found = m_known.constFind(extension);
        const quint8 bits = found != m_known.constEnd() ? found.value() : extensionMemberships(extension);
        if (found == m_known.constEnd())
            m_known.insert(extension, bits);
        m_lastData = extension.constData();
        m_lastSize = extension.size();
        m_lastBits = bits;
        return bits;
    }

private:
    QHash<QString, quint8> m_known;
    const QChar* m_lastData = nullptr;
    qsizetype m_lastSize = -1;
    quint8 m_lastBits = 0;
};

// A lower-case name to sort by. Its first twelve code units are packed into three numbers, most
// significant first and zero-padded: numbers that differ order the names as the plain
// code-unit comparison does, and equal numbers with both names that short mean equal names.
// Most comparisons so end without reading the strings, which lie scattered through memory.
struct NameKey {
    static constexpr qsizetype kPacked = 12;
    std::array<quint64, 3> head{};
    QStringView name;
    qsizetype position = 0;

    NameKey(QStringView lowerName, qsizetype at)
        : name(lowerName)
        , position(at) {
        for (qsizetype i = 0; i < kPacked; ++i) {
            const quint64 unit = i < lowerName.size() ? lowerName[i].unicode() : 0u;
            head[size_t(i / 4)] = (head[size_t(i / 4)] << 16) | unit;
        }
    }

    friend int compareNames(const NameKey& a, const NameKey& b) {
        if (a.head != b.head)
            return a.head < b.head ? -1 : 1;
        if (a.name.size() <= kPacked && b.name.size() <= kPacked)
            return a.name.size() == b.name.size() ? 0 : (a.name.size() < b.name.size() ? -1 : 1);
        return a.name.compare(b.name);
    }
};

// The lists of a large index take tens of megabytes of fresh memory, and every fresh page costs
// a fault when first written: on a virtual machine that cost outweighs the copying. Huge pages
// cut the faults 512-fold. Only whole huge pages inside the still unwritten buffer are marked;
// the mark is a hint, so a system without them simply ignores it.
void preferHugePages(const void* buffer, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (begin + bytes) & ~(kHugePage - 1);
    if (from < to)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void reserveLarge(LocalEntries& list, qsizetype count) {
    list.reserve(count);
    preferHugePages(list.constData(), size_t(list.capacity()) * sizeof(LocalEntry));
}

template <typename T> void reserveLarge(std::vector<T>& list, size_t count) {
    list.reserve(count);
    preferHugePages(list.data(), list.capacity() * sizeof(T));
}

// Copying an entry counts one more user of each of its strings, which lie scattered through
// memory; asking for them a few entries ahead lets those reads overlap instead of waiting on
// each in turn.
void prefetchCount(const QString& text) {
    // The header with the count; reaching it needs the non-const accessor, which changes nothing.
    __builtin_prefetch(const_cast<QString::DataPointer&>(text.data_ptr()).d_ptr(), 1);
}

void prefetchStrings(const LocalEntry& entry) {
    prefetchCount(entry.path);
    prefetchCount(entry.name);
    prefetchCount(entry.lowerName);
}

// An entry's place in the newest-first order: its time, then the rank of its name in the
// by-name order (equal names share a rank), then its path.
struct TimeKey {
    qint64 msecs = 0;
    qsizetype nameRank = 0;
    qsizetype position = 0;
};

// Equal times compare equal here as QDateTime does (one instant, whatever the zone), and an
// invalid time sorts after every valid one as it does there.
qint64 msecsOf(const QDateTime& time) {
    return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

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
    return make(root, entries.constData(), entries.size());
}

FileIndex FileIndex::build(const QString& root, LocalEntries&& entries) {
    LocalEntries owned = std::move(entries);
    LocalEntry* const all = owned.data(); // copies the entries only if another list shares them
    return make(root, all, owned.size());
}

template <typename Entry> FileIndex FileIndex::make(const QString& root, Entry* entries, qsizetype count) {
    // With entries the caller gave up, the by-name list takes them over instead of copying.
    constexpr bool takesOver = !std::is_const_v<Entry>;
    const size_t n = size_t(count);
    auto data = std::make_shared<Data>();

    // Which collections each entry belongs to, asked once per entry, in the entries' own order.
    const QString rootPrefix = rootPrefixOf(root);
    ExtensionMemberships byExtension;
    std::vector<quint8> memberships(n);
    std::array<qsizetype, kCollectionCount> sizes{};
    std::vector<TimeKey> newest;
    reserveLarge(newest, n);
    newest.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const LocalEntry& entry = entries[i];
        const quint8 fromExtension = byExtension.of(entry.extension);
        const quint8 bits = fromExtension | otherMemberships(entry, rootPrefix);
        memberships[i] = bits;
        for (int c = 0; c < kCollectionCount; ++c)
            sizes[size_t(c)] += (bits >> c) & 1;
        data->totalBytes += entry.size;
        if (fromExtension & kMediaMemberships)
            ++data->mediaCount;
        newest[i].msecs = msecsOf(entry.modified);
        newest[i].position = qsizetype(i);
    }

    // The orders are found on small keys rather than on the entries: each comparison then reads
    // a few adjacent numbers, not two entries scattered through memory and their strings.
    std::vector<NameKey> byName;
    reserveLarge(byName, n);
    for (size_t i = 0; i < n; ++i)
        byName.emplace_back(entries[i].lowerName, qsizetype(i));
    // Equal names keep the entries' own order, so one tree indexes the same way every time.
    std::sort(byName.begin(), byName.end(), [](const NameKey& a, const NameKey& b) {
        const int order = compareNames(a, b);
        return order != 0 ? order < 0 : a.position < b.position;
    });
    qsizetype rank = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && compareNames(byName[k - 1], byName[k]) != 0)
            ++rank;
        newest[size_t(byName[k].position)].nameRank = rank;
    }
    std::sort(newest.begin(), newest.end(), [entries](const TimeKey& a, const TimeKey& b) {
        if (a.msecs != b.msecs)
            return a.msecs > b.msecs;
        if (a.nameRank != b.nameRank)
            return a.nameRank < b.nameRank;
        const int paths = entries[a.position].path.compare(entries[b.position].path);
        return paths != 0 ? paths < 0 : a.position < b.position;
    });

    std::array<LocalEntries, kCollectionCount> collectionsByName;
    std::array<LocalEntries, kCollectionCount> collectionsNewest;
    for (size_t c = 0; c < size_t(kCollectionCount); ++c) {
        reserveLarge(collectionsByName[c], sizes[c]);
        reserveLarge(collectionsNewest[c], sizes[c]);
    }
    // Entries are read in sorted order, far apart: the entry itself is fetched two steps ahead of
    // its strings, and those a step ahead of the copy.
    constexpr size_t kAhead = 8;
    const auto copyInOrder = [&](auto positionAt, LocalEntries& all, std::array<LocalEntries, kCollectionCount>& lists,
                                 bool takeOver) {
        reserveLarge(all, count);
        for (size_t k = 0; k < n; ++k) {
            if (k + 2 * kAhead < n)
                __builtin_prefetch(&entries[positionAt(k + 2 * kAhead)]);
            if (k + kAhead < n)
                prefetchStrings(entries[positionAt(k + kAhead)]);
            const qsizetype position = positionAt(k);
            for (unsigned bits = memberships[size_t(position)]; bits != 0; bits &= bits - 1)
                lists[size_t(std::countr_zero(bits))].append(entries[position]);
            if constexpr (takesOver) {
                if (takeOver) {
                    all.append(std::move(entries[position]));
                    continue;
                }
            }
            all.append(entries[position]);
        }
    };
    // Every copy is made before the by-name list takes the entries over.
    copyInOrder([&](size_t k) { return newest[k].position; }, data->newest, collectionsNewest, false);
    copyInOrder([&](size_t k) { return byName[k].position; }, data->byName, collectionsByName, true);
    const QStringList& names = LocalCollections::names();
    for (size_t c = 0; c < size_t(kCollectionCount); ++c) {
        data->collectionsByName.insert(names[qsizetype(c)], std::move(collectionsByName[c]));
        data->collectionsNewest.insert(names[qsizetype(c)], std::move(collectionsNewest[c]));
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
