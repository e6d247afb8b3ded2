#include "app/services/files/file_index.h"

#include "app/services/files/code_language.h"
#include "app/services/files/large_lists.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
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
    // Small, so that the sorts move few bytes: the name as its characters and length, the
    // entry's place in 32 bits (an index holds fewer entries than that).
    std::array<quint64, 3> head;
    const QChar* chars;
    quint32 length;
    quint32 position;

    NameKey() = default;
    NameKey(QStringView lowerName, size_t at)
        : head{}
        , chars(lowerName.data())
        , length(quint32(lowerName.size()))
        , position(quint32(at)) {
        for (qsizetype i = 0; i < kPacked; ++i) {
            const quint64 unit = i < lowerName.size() ? lowerName[i].unicode() : 0u;
            head[size_t(i / 4)] = (head[size_t(i / 4)] << 16) | unit;
        }
    }

    friend int compareNames(const NameKey& a, const NameKey& b) {
        if (a.head != b.head)
            return a.head < b.head ? -1 : 1;
        if (a.length <= kPacked && b.length <= kPacked)
            return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
        return a.name().compare(b.name());
    }

    QStringView name() const { return QStringView(chars, qsizetype(length)); }

    // Equal names keep the entries' own order, so one tree indexes the same way every time.
    friend bool operator<(const NameKey& a, const NameKey& b) {
        const int order = compareNames(a, b);
        return order != 0 ? order < 0 : a.position < b.position;
    }
};

template <typename T> std::vector<T> largeVector(size_t count) {
    std::vector<T> list;
    reserveLarge(list, count);
    list.resize(count);
    return list;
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
// by-name order (equal names share a rank), then its path, then its place in the by-name order
// (which keeps equal names in the entries' own order). The path is viewed, not held: the index
// moves the strings between entries but never frees one while it sorts.
struct TimeKey {
    qint64 msecs;
    quint32 nameRank;
    quint32 byNameAt;
    const QChar* pathChars;
    quint32 pathLength;

    friend bool operator<(const TimeKey& a, const TimeKey& b) {
        if (a.msecs != b.msecs)
            return a.msecs > b.msecs;
        if (a.nameRank != b.nameRank)
            return a.nameRank < b.nameRank;
        const int paths = a.path().compare(b.path());
        return paths != 0 ? paths < 0 : a.byNameAt < b.byNameAt;
    }

    QStringView path() const { return QStringView(pathChars, qsizetype(pathLength)); }
};

// Equal times compare equal here as QDateTime does (one instant, whatever the zone), and an
// invalid time sorts after every valid one as it does there.
qint64 msecsOf(const QDateTime& time) {
    return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Entries per part of the work that is split across threads: below a few parts the threads
// would cost more than they save.
constexpr size_t kEntriesPerPart = 16'384;

int partsFor(size_t count) {
    const size_t threads = size_t(std::max(1, QThread::idealThreadCount()));
    return int(std::clamp<size_t>(count / kEntriesPerPart, 1, threads));
}

// The first of `count` items that part `part` of `parts` works on.
size_t partStart(size_t count, int parts, int part) { return count * size_t(part) / size_t(parts); }

// Runs part(0) ... part(parts - 1), some on the processor pool and the rest on this thread. The
// index is built in a disk worker, and these parts only compute, so they go to the processor
// pool rather than take disk threads. This thread takes parts too and waits only for parts
// already running, so a busy pool slows the build down but cannot stall it. A part's failure is
// carried back and thrown here.
void inParts(int parts, const std::function<void(int)>& part) {
    if (parts <= 1) {
        if (parts == 1)
            part(0);
        return;
    }
    struct Shared {
        std::atomic<int> next{0};
        int parts = 0;
        const std::function<void(int)>* part = nullptr; // read only while a part is unfinished
        std::mutex mutex;
        std::condition_variable done;
        int finished = 0;
        std::exception_ptr failure;
    };
    auto shared = std::make_shared<Shared>();
    shared->parts = parts;
    shared->part = &part;
    const auto takeParts = [](Shared& work) {
        for (int next = work.next.fetch_add(1); next < work.parts; next = work.next.fetch_add(1)) {
            std::exception_ptr failure;
            try {
                (*work.part)(next);
            } catch (...) { // carried to the caller, which throws it again
                failure = std::current_exception();
            }
            const std::lock_guard lock(work.mutex);
            if (failure && !work.failure)
                work.failure = failure;
            if (++work.finished == work.parts)
                work.done.notify_all();
        }
    };
    // The pool is gone only while the program ends; this thread then takes every part.
    if (QThreadPool* const pool = QThreadPool::globalInstance()) {
        for (int helper = 1; helper < parts; ++helper)
            pool->start([shared, takeParts] { takeParts(*shared); });
    }
    takeParts(*shared);
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished == parts; });
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}

// Sorts `keys` (all distinct under `less`) in parts side by side, then merges the sorted parts
// pairwise, each round's merges side by side too.
// Sorts `keys` (all distinct under `less`) in parts side by side, then merges the sorted parts
// pairwise, each round's merges side by side too. The merges write into `room`, unused memory
// of at least as many keys that the caller lends.
template <typename Key> void sortInParts(std::vector<Key>& keys, void* room) {
    static_assert(std::is_trivially_copyable_v<Key>);
    const size_t n = keys.size();
    const int parts = partsFor(n);
    inParts(parts, [&](int part) {
        std::sort(keys.begin() + ptrdiff_t(partStart(n, parts, part)),
                  keys.begin() + ptrdiff_t(partStart(n, parts, part + 1)));
    });
    if (parts == 1)
        return;
    std::vector<size_t> bounds;
    for (int part = 0; part <= parts; ++part)
        bounds.push_back(partStart(n, parts, part));
    Key* from = keys.data();
    Key* into = static_cast<Key*>(room);
    while (bounds.size() > 2) {
        const int merges = int(bounds.size() / 2); // the last run, when odd, is copied over
        inParts(merges, [&](int merge) {
            const size_t first = bounds[size_t(2 * merge)];
            const size_t middle = bounds[size_t(2 * merge + 1)];
            const size_t last = size_t(2 * merge + 2) < bounds.size() ? bounds[size_t(2 * merge + 2)] : middle;
            std::merge(from + first, from + middle, from + middle, from + last, into + first);
        });
        std::vector<size_t> merged;
        for (size_t i = 0; i < bounds.size(); i += 2)
            merged.push_back(bounds[i]);
        if (merged.back() != n)
            merged.push_back(n);
        bounds = std::move(merged);
        std::swap(from, into);
    }
    if (from != keys.data())
        std::memcpy(static_cast<void*>(keys.data()), from, n * sizeof(Key));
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

// One order of an index: every entry, and each collection as the places of its entries in
// that list. A collection's own list is made from those places when it is first asked for and
// then kept, so a build never copies entries into collections nobody looks at.
struct IndexOrder {
    LocalEntries all;
    std::array<std::vector<quint32>, kCollectionCount> members;

    const LocalEntries& collection(size_t c) const {
        std::call_once(m_made[c], [&] {
            LocalEntries& list = m_lists[c];
            list.reserve(qsizetype(members[c].size()));
            for (const quint32 at : members[c])
                list.append(all[at]);
        });
        return m_lists[c];
    }

private:
    mutable std::array<std::once_flag, kCollectionCount> m_made;
    mutable std::array<LocalEntries, kCollectionCount> m_lists;
};

struct FileIndex::Data {
    IndexOrder byName;
    IndexOrder newest;
    qint64 totalBytes = 0;
    qsizetype mediaCount = 0;
};

namespace {

// What one part of the entries adds to the index's totals.
struct PartTotals {
    std::array<size_t, kCollectionCount> sizes{};
    qint64 bytes = 0;
    qsizetype media = 0;
};

} // namespace

FileIndex::FileIndex()
    : m_data(std::make_shared<const Data>()) {}

FileIndex FileIndex::build(const QString& root, const LocalEntries& entries) {
    return build(root, LocalEntries(entries));
}

FileIndex FileIndex::build(const QString& root, LocalEntries&& entries) {
    auto data = std::make_shared<Data>();
    LocalEntries given = std::move(entries);
    LocalEntry* const list = given.data(); // copies the entries only if another list shares them
    const size_t n = size_t(given.size());
    if (n > std::numeric_limits<quint32>::max())
        throw std::length_error("Too many entries for one file index");

    // Each entry's collections, its keys in both orders and the totals, in parts side by side.
    const QString rootPrefix = rootPrefixOf(root);
    std::vector<quint8> memberships = largeVector<quint8>(n);
    std::vector<NameKey> byName = largeVector<NameKey>(n);
    std::vector<TimeKey> newest = largeVector<TimeKey>(n);
    const int parts = partsFor(n);
    std::vector<PartTotals> totals(static_cast<size_t>(parts));
    inParts(parts, [&](int part) {
        ExtensionMemberships byExtension;
        PartTotals sums; // kept here while counting: the parts' totals share cache lines
        for (size_t i = partStart(n, parts, part); i < partStart(n, parts, part + 1); ++i) {
            const LocalEntry& entry = list[i];
            const quint8 fromExtension = byExtension.of(entry.extension);
            const quint8 bits = fromExtension | otherMemberships(entry, rootPrefix);
            memberships[i] = bits;
            for (int c = 0; c < kCollectionCount; ++c)
                sums.sizes[size_t(c)] += (bits >> c) & 1;
            sums.bytes += entry.size;
            if (fromExtension & kMediaMemberships)
                ++sums.media;
            byName[i] = NameKey(entry.lowerName, i);
            newest[i] = TimeKey{msecsOf(entry.modified), 0, 0, entry.path.constData(), quint32(entry.path.size())};
        }
        totals[size_t(part)] = sums;
    });
    std::array<size_t, kCollectionCount> sizes{};
    for (const PartTotals& sums : totals) {
        for (size_t c = 0; c < size_t(kCollectionCount); ++c)
            sizes[c] += sums.sizes[c];
        data->totalBytes += sums.bytes;
        data->mediaCount += sums.media;
    }

    // The orders are found on small keys rather than on the entries: each comparison then reads
    // a few adjacent numbers, not two entries scattered through memory and their strings.
    // The by-name list's room is made now and lent to the sorts' merges until the entries move
    // in: fresh memory costs a fault per page when first written, and so it is written once.
    LocalEntries& named = data->byName.all;
    reserveLarge(named, qsizetype(n));
    void* const room = named.data();
    static_assert(sizeof(LocalEntry) >= sizeof(NameKey) && sizeof(LocalEntry) >= sizeof(TimeKey));
    if (room)
        std::memset(room, 0, size_t(named.capacity()) * sizeof(LocalEntry));
    sortInParts(byName, room);
    quint32 rank = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && compareNames(byName[k - 1], byName[k]) != 0)
            ++rank;
        TimeKey& key = newest[size_t(byName[k].position)];
        key.nameRank = rank;
        key.byNameAt = quint32(k);
    }

    sortInParts(newest, room);

    // Both lists are gathered in parts side by side: the by-name one takes the given entries
    // over (the time keys' paths move with them and stay valid), the newest-first one copies
    // them from there. Entries are read in sorted order, far apart: the entry itself is fetched
    // two steps ahead of its strings, and those a step ahead of the copy.
    constexpr size_t kAhead = 8;
    named.resize(qsizetype(n));
    LocalEntry* const inNameOrder = named.data();
    inParts(parts, [&](int part) {
        const size_t end = partStart(n, parts, part + 1);
        for (size_t k = partStart(n, parts, part); k < end; ++k) {
            if (k + kAhead < end)
                __builtin_prefetch(&list[byName[k + kAhead].position]);
            inNameOrder[k] = std::move(list[byName[k].position]);
        }
    });
    // The given list, its entries now moved out, becomes the newest-first list: fresh memory
    // costs a fault per page when first written, and this memory is written already.
    LocalEntries& byTime = data->newest.all;
    byTime = std::move(given);
    LocalEntry* const inTimeOrder = byTime.data();
    inParts(parts, [&](int part) {
        const size_t end = partStart(n, parts, part + 1);
        for (size_t k = partStart(n, parts, part); k < end; ++k) {
            if (k + 2 * kAhead < end)
                __builtin_prefetch(&inNameOrder[newest[k + 2 * kAhead].byNameAt]);
            if (k + kAhead < end)
                prefetchStrings(inNameOrder[newest[k + kAhead].byNameAt]);
            inTimeOrder[k] = inNameOrder[newest[k].byNameAt];
        }
    });

    // Each collection, in each order, as the places of its entries.
    std::vector<quint8> membershipsByName = largeVector<quint8>(n);
    for (size_t c = 0; c < size_t(kCollectionCount); ++c) {
        data->byName.members[c].reserve(sizes[c]);
        data->newest.members[c].reserve(sizes[c]);
    }
    for (size_t k = 0; k < n; ++k) {
        const quint8 bits = memberships[size_t(byName[k].position)];
        membershipsByName[k] = bits;
        for (unsigned rest = bits; rest != 0; rest &= rest - 1)
            data->byName.members[size_t(std::countr_zero(rest))].push_back(quint32(k));
    }
    for (size_t k = 0; k < n; ++k) {
        for (unsigned rest = membershipsByName[size_t(newest[k].byNameAt)]; rest != 0; rest &= rest - 1)
            data->newest.members[size_t(std::countr_zero(rest))].push_back(quint32(k));
    }

    FileIndex index;
    index.m_data = std::move(data);
    return index;
}

qsizetype FileIndex::length() const { return m_data->byName.all.size(); }

qint64 FileIndex::totalBytes() const { return m_data->totalBytes; }

qsizetype FileIndex::mediaCount() const { return m_data->mediaCount; }

LocalEntries FileIndex::collection(const std::optional<QString>& name, bool newestFirst) const {
    const IndexOrder& order = newestFirst ? m_data->newest : m_data->byName;
    const qsizetype c = name ? LocalCollections::names().indexOf(*name) : -1;
    return c >= 0 ? order.collection(size_t(c)) : order.all;
}

LocalEntries FileIndex::search(const QString& query, bool newestFirst, const std::optional<QString>& collection) const {
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return this->collection(collection, newestFirst);
    const IndexOrder& order = newestFirst ? m_data->newest : m_data->byName;
    const qsizetype c = collection ? LocalCollections::names().indexOf(*collection) : -1;
    LocalEntries found;
    const auto consider = [&](const LocalEntry& entry) {
        if (entry.lowerName.contains(needle))
            found.append(entry);
    };
    if (c < 0) {
        for (const LocalEntry& entry : order.all)
            consider(entry);
    } else {
        for (const quint32 at : order.members[size_t(c)])
            consider(order.all[at]);
    }
    return found;
}

} // namespace parvolan
