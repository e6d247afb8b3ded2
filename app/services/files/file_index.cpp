#include "app/services/files/file_index.h"

#include "app/core/async/in_parts.h"

#include "app/services/files/code_language.h"
#include "app/services/files/large_lists.h"
#include "app/services/files/status_batch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <new>
#include <span>
#include <utility>
#include <iterator>
#include <string_view>
#include <vector>


namespace parvolan {

namespace {

bool hasOneOf(QStringView extension, std::initializer_list<QLatin1StringView> known) {
    return std::any_of(known.begin(), known.end(), [&](QLatin1StringView e) { return extension == e; });
}

bool isPhoto(QStringView extension) {
    return hasOneOf(extension, {QLatin1StringView(".jpg"), QLatin1StringView(".jpeg"), QLatin1StringView(".png"),
                                QLatin1StringView(".webp"), QLatin1StringView(".gif"), QLatin1StringView(".heic")});
}

bool isVideo(QStringView extension) {
    return hasOneOf(extension, {QLatin1StringView(".mp4"), QLatin1StringView(".mkv"), QLatin1StringView(".mov"),
                                QLatin1StringView(".webm"), QLatin1StringView(".avi")});
}

bool isAudio(QStringView extension) {
    return hasOneOf(extension, {QLatin1StringView(".mp3"), QLatin1StringView(".wav"), QLatin1StringView(".m4a"),
                                QLatin1StringView(".flac"), QLatin1StringView(".ogg"), QLatin1StringView(".aac")});
}

bool isDocument(QStringView extension) {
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
quint8 extensionMemberships(QStringView extension) {
    return quint8((isPhoto(extension) ? bit(kPhotos) : 0) | (isVideo(extension) ? bit(kVideos) : 0)
                  | (isAudio(extension) ? bit(kAudio) : 0) | (isDocument(extension) ? bit(kDocuments) : 0));
}

constexpr quint8 kMediaMemberships = bit(kPhotos) | bit(kVideos) | bit(kAudio);

// The memberships that the path decides. Each rule's folder ends with a slash, so a file's
// folder (its path up to the last slash) decides them as well as its path.
quint8 folderMemberships(const QString& path, const QString& rootPrefix) {
    quint8 bits = 0;
    if (isUnder(path, rootPrefix, {QLatin1StringView("Download/"), QLatin1StringView("Downloads/")}))
        bits |= bit(kDownloads);
    if (isUnder(path, rootPrefix, {QLatin1StringView("Download/Parvolan/"), QLatin1StringView("Downloads/Parvolan/")}))
        bits |= bit(kReceived);
    return bits;
}

// The memberships that need more than the extension: the name, the size and the path.
quint8 otherMemberships(const LocalEntry& entry, const QString& rootPrefix) {
    quint8 bits = folderMemberships(entry.path, rootPrefix);
    if (!entry.isDirectory && CodeLanguage::isSourceName(entry.lowerName, entry.size))
        bits |= bit(kCode);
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
// Most comparisons so end without reading the strings, which lie scattered through memory;
// the others read the names through the entries' places.
struct NameKey {
    static constexpr qsizetype kPacked = 12;
    // Small, so that the sorts move few bytes: the entry's place in 32 bits (an index holds
    // fewer entries than that).
    std::array<quint64, 3> head;
    quint32 length;
    quint32 position;

    NameKey() = default;
    NameKey(QStringView lowerName, size_t at)
        : head{}
        , length(quint32(lowerName.size()))
        , position(quint32(at)) {
        for (qsizetype i = 0; i < kPacked; ++i) {
            const quint64 unit = i < lowerName.size() ? lowerName[i].unicode() : 0u;
            head[size_t(i / 4)] = (head[size_t(i / 4)] << 16) | unit;
        }
    }
};

// The lower-case names of the entries of `list`, compared whole.
class EntryNames {
public:
    explicit EntryNames(const LocalEntry* list)
        : m_list(list) {}
    int compare(quint32 a, quint32 b) const { return m_list[a].lowerName.compare(m_list[b].lowerName); }

private:
    const LocalEntry* m_list;
};

// Orders name keys; `Names` compares two whole names by their places where the keys cannot.
template <typename Names> class NameOrder {
public:
    explicit NameOrder(const Names& names)
        : m_names(names) {}

    int compare(const NameKey& a, const NameKey& b) const {
        // Number by number: comparing the arrays as wholes calls the library's byte comparison.
        for (size_t i = 0; i < a.head.size(); ++i) {
            if (a.head[i] != b.head[i])
                return a.head[i] < b.head[i] ? -1 : 1;
        }
        if (a.length <= NameKey::kPacked && b.length <= NameKey::kPacked)
            return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
        return m_names.compare(a.position, b.position);
    }

    // Equal names keep the entries' own order, so one tree indexes the same way every time.
    bool operator()(const NameKey& a, const NameKey& b) const {
        const int order = compare(a, b);
        return order != 0 ? order < 0 : a.position < b.position;
    }

private:
    const Names& m_names;
};

// An entry's place in the newest-first order: its time, then the rank of its name in the
// by-name order (equal names share a rank), then its path, then its place in the by-name order
// (which keeps equal names in the entries' own order).
struct TimeKey {
    qint64 msecs;
    quint32 nameRank;
    quint32 byNameAt;
};

// Orders time keys of the entries of the by-name list `list`; paths are read only when times
// and names are equal.
class TimeOrder {
public:
    explicit TimeOrder(const LocalEntry* list)
        : m_list(list) {}

    bool operator()(const TimeKey& a, const TimeKey& b) const {
        if (a.msecs != b.msecs)
            return a.msecs > b.msecs;
        if (a.nameRank != b.nameRank)
            return a.nameRank < b.nameRank;
        const int paths = m_list[a.byNameAt].path.compare(m_list[b.byNameAt].path);
        return paths != 0 ? paths < 0 : a.byNameAt < b.byNameAt;
    }

private:
    const LocalEntry* m_list;
};

// Equal times compare equal here as QDateTime does (one instant, whatever the zone), and an
// invalid time sorts after every valid one as it does there.
qint64 msecsOf(const QDateTime& time) {
    return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// How many of the first `k` keys of the merge of the sorted runs `a` (`na` keys) and `b` (`nb`)
// come from `a`, where std::merge takes from `a` on a tie (here keys never tie).
template <typename Key, typename Less>
size_t takenFromFirst(const Key* a, size_t na, const Key* b, size_t nb, size_t k, const Less& less) {
    size_t low = k > nb ? k - nb : 0;
    size_t high = std::min(k, na);
    while (low < high) {
        const size_t i = low + (high - low) / 2;
        if (less(b[k - i - 1], a[i]))
            high = i;
        else
            low = i + 1;
    }
    return low;
}

// Sorts the `n` keys at `keys` (all distinct under `less`) in parts side by side, then merges
// the sorted parts pairwise, to and fro between `keys` and `room` (unused memory for as many
// keys). Every round is split into as many pieces as there are parts, each writing its own run
// of the output, so that the last rounds, with few merges, keep every thread busy too rather
// than leave one thread to merge the whole. Answers where the sorted keys ended up.
template <typename Key, typename Less> Key* sortInParts(Key* keys, Key* room, size_t n, const Less& less) {
    static_assert(std::is_trivially_copyable_v<Key>);
    const int parts = partsFor(n);
    inParts(parts, [&](int part) {
        std::sort(keys + partStart(n, parts, part), keys + partStart(n, parts, part + 1), less);
    });
    std::vector<size_t> bounds;
    for (int part = 0; part <= parts; ++part)
        bounds.push_back(partStart(n, parts, part));
    Key* from = keys;
    Key* into = room;
    while (bounds.size() > 2) {
        const int merges = int(bounds.size() / 2); // the last run, when odd, is copied over
        const int pieces = std::max(1, parts / merges);
        inParts(merges * pieces, [&](int task) {
            const size_t merge = size_t(task / pieces);
            const int piece = task % pieces;
            const size_t first = bounds[2 * merge];
            const size_t middle = bounds[2 * merge + 1];
            const size_t last = 2 * merge + 2 < bounds.size() ? bounds[2 * merge + 2] : middle;
            const Key* const a = from + first;
            const Key* const b = from + middle;
            const size_t na = middle - first;
            const size_t nb = last - middle;
            const size_t begin = partStart(na + nb, pieces, piece);
            const size_t end = partStart(na + nb, pieces, piece + 1);
            const size_t aBegin = takenFromFirst(a, na, b, nb, begin, less);
            const size_t aEnd = takenFromFirst(a, na, b, nb, end, less);
            std::merge(a + aBegin, a + aEnd, b + (begin - aBegin), b + (end - aEnd), into + first + begin, less);
        });
        std::vector<size_t> merged;
        for (size_t i = 0; i < bounds.size(); i += 2)
            merged.push_back(bounds[i]);
        if (merged.back() != n)
            merged.push_back(n);
        bounds = std::move(merged);
        std::swap(from, into);
    }
    return from;
}

// The `n` entries of `list` in the order `order` (the new place k takes the entry from
// order[k]), moved into a fresh list in parts side by side. Each part writes its own run of the
// new list and reads entries from all over the old one; the reads of different parts overlap,
// where one thread following the permutation's cycles would wait on each far read in turn.
LocalEntries permuted(LocalEntries& list, const quint32* order, size_t n) {
    // Entries that another list shares are copied, and only those.
    const bool own = list.isDetached();
    LocalEntry* const from = own ? list.data() : nullptr;
    const LocalEntry* const shared = list.constData();
    const int parts = partsFor(n);
    return makeInParts(n, parts, [&](int part, LocalEntry* into, MadeRun& run) {
        constexpr size_t kAhead = 8; // entries asked for early, so that their reads overlap
        run.from = partStart(n, parts, part);
        const size_t end = partStart(n, parts, part + 1);
        for (size_t k = run.from; k < end; ++k) {
            if (k + kAhead < end)
                __builtin_prefetch(&shared[order[k + kAhead]]);
            if (own)
                new (into + k) LocalEntry(std::move(from[order[k]]));
            else
                new (into + k) LocalEntry(shared[order[k]]);
            ++run.count;
        }
    });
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

// Lists made from places in the by-name list when first asked for, and then kept: a build
// never copies entries into lists nobody looks at.
template <size_t kCount> class GatheredLists {
public:
    const LocalEntries& get(size_t which, std::span<const quint32> places, const LocalEntries& byName) const {
        std::call_once(m_made[which], [&] {
            LocalEntries& list = m_lists[which];
            list.reserve(qsizetype(places.size()));
            for (const quint32 at : places)
                list.append(byName[at]);
        });
        return m_lists[which];
    }

private:
    mutable std::array<std::once_flag, kCount> m_made;
    mutable std::array<LocalEntries, kCount> m_lists;
};

// The entries are held once, in the by-name order; the newest-first order and every
// collection in either order are places in that list.
struct FileIndex::Data {
    LocalEntries byName;
    LargeBuffer placeMemory; // what the places below lie in
    std::span<const quint32> newest;
    std::array<std::span<const quint32>, kCollectionCount> byNameMembers;
    std::array<std::span<const quint32>, kCollectionCount> newestMembers;
    qint64 totalBytes = 0;
    qsizetype mediaCount = 0;
    // The newest-first list, then each collection by name and newest first.
    GatheredLists<1 + 2 * kCollectionCount> lists;

    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    // The entries of a large index are taken down in parts side by side: the last holder of an
    // index often lets it go on the event loop, where a million entries one after the other
    // would hold it up for tens of milliseconds.
    ~Data() {
        const size_t n = size_t(byName.size());
        const int parts = partsFor(n);
        if (parts <= 1 || !byName.isDetached())
            return; // few entries, or another list still holds them
        // What is left for the list itself to take down one by one are empty entries.
        LocalEntry* const list = byName.data();
        inParts(parts, [&](int part) {
            for (size_t k = partStart(n, parts, part); k < partStart(n, parts, part + 1); ++k) {
                std::destroy_at(list + k);
                new (list + k) LocalEntry();
            }
        });
    }

    std::span<const quint32> members(size_t c, bool newestFirst) const {
        return newestFirst ? newestMembers[c] : byNameMembers[c];
    }

    const LocalEntries& list(qsizetype c, bool newestFirst) const {
        if (c < 0)
            return newestFirst ? lists.get(0, newest, byName) : byName;
        return lists.get(1 + size_t(c) * 2 + (newestFirst ? 1 : 0), members(size_t(c), newestFirst), byName);
    }
};

namespace {

// What the rules of the collections make of the entries, in total.
struct Classified {
    std::array<size_t, kCollectionCount> sizes{};
    qint64 bytes = 0;
    qsizetype media = 0;

    void add(const Classified& part) {
        for (size_t c = 0; c < size_t(kCollectionCount); ++c)
            sizes[c] += part.sizes[c];
        bytes += part.bytes;
        media += part.media;
    }
};

// Classifies the `n` entries at `list` into `memberships` and makes their name keys, in parts
// side by side.
Classified classify(const LocalEntry* list, size_t n, const QString& root, quint8* memberships, NameKey* nameKeys) {
    const QString rootPrefix = rootPrefixOf(root);
    const int parts = partsFor(n);
    std::vector<Classified> totals(static_cast<size_t>(parts));
    inParts(parts, [&](int part) {
        ExtensionMemberships byExtension;
        Classified sums; // kept here while counting: the parts' totals share cache lines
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
            nameKeys[i] = NameKey(entry.lowerName, i);
        }
        totals[size_t(part)] = sums;
    });
    Classified all;
    for (const Classified& sums : totals)
        all.add(sums);
    return all;
}

// The entries in name order: where each comes from, the rank of its name (equal names share
// one) and its memberships; each an array of one value per entry.
struct NameSorted {
    quint32* from;
    quint32* ranks;
    quint8* memberships;
};

template <typename Names>
void sortByName(const Names& names, size_t n, NameKey* keys, NameKey* room, const quint8* memberships,
                const NameSorted& into) {
    const NameOrder<Names> byName(names);
    const NameKey* const sorted = sortInParts(keys, room, n, byName);
    // A name's rank is the place of the first entry with that name: equal names share it, and
    // ranks follow the names' order, so each part finds its own from where its first name began.
    const int parts = partsFor(n);
    inParts(parts, [&](int part) {
        const size_t begin = partStart(n, parts, part);
        size_t rank = begin;
        while (rank > 0 && byName.compare(sorted[rank - 1], sorted[rank]) == 0)
            --rank;
        for (size_t k = begin; k < partStart(n, parts, part + 1); ++k) {
            if (k > begin && byName.compare(sorted[k - 1], sorted[k]) != 0)
                rank = k;
            into.ranks[k] = quint32(rank);
            into.from[k] = sorted[k].position;
            into.memberships[k] = memberships[sorted[k].position];
        }
    });
}

// The newest-first order of the `n` entries at `list`, which are in name order already, as
// their places there.
void sortNewestFirst(const LocalEntry* list, size_t n, const quint32* ranks, TimeKey* keys, TimeKey* room,
                     quint32* places) {
    const int parts = partsFor(n);
    inParts(parts, [&](int part) {
        for (size_t k = partStart(n, parts, part); k < partStart(n, parts, part + 1); ++k)
            keys[k] = TimeKey{msecsOf(list[k].modified), ranks[k], quint32(k)};
    });
    const TimeKey* const sorted = sortInParts(keys, room, n, TimeOrder(list));
    inParts(parts, [&](int part) {
        for (size_t k = partStart(n, parts, part); k < partStart(n, parts, part + 1); ++k)
            places[k] = sorted[k].byNameAt;
    });
}

using Members = std::array<std::span<const quint32>, kCollectionCount>;

// Each collection's entries among the `count` places that placeAt(0) ... placeAt(count - 1)
// answer, in that order, written from `into` on; `memberships` is by place. Done in parts side
// by side: each part first counts its members of each collection, which tells every part where
// its own run of each collection begins.
template <typename PlaceAt>
Members membersAmong(size_t count, const PlaceAt& placeAt, const quint8* memberships,
                     const std::array<size_t, kCollectionCount>& sizes, quint32* into) {
    using PerCollection = std::array<size_t, kCollectionCount>;
    Members members;
    std::array<quint32*, kCollectionCount> begins{};
    for (size_t c = 0; c < size_t(kCollectionCount); ++c) {
        begins[c] = into;
        members[c] = std::span<const quint32>(into, sizes[c]);
        into += sizes[c];
    }
    const int parts = partsFor(count);
    std::vector<PerCollection> counts(static_cast<size_t>(parts));
    inParts(parts, [&](int part) {
        PerCollection counted{};
        for (size_t k = partStart(count, parts, part); k < partStart(count, parts, part + 1); ++k) {
            for (unsigned rest = memberships[placeAt(k)]; rest != 0; rest &= rest - 1)
                ++counted[size_t(std::countr_zero(rest))];
        }
        counts[size_t(part)] = counted;
    });
    std::vector<PerCollection> starts(static_cast<size_t>(parts));
    for (size_t c = 0; c < size_t(kCollectionCount); ++c) {
        size_t at = 0;
        for (size_t part = 0; part < size_t(parts); ++part) {
            starts[part][c] = at;
            at += counts[part][c];
        }
    }
    inParts(parts, [&](int part) {
        std::array<quint32*, kCollectionCount> next{};
        for (size_t c = 0; c < size_t(kCollectionCount); ++c)
            next[c] = begins[c] + starts[size_t(part)][c];
        for (size_t k = partStart(count, parts, part); k < partStart(count, parts, part + 1); ++k) {
            const quint32 at = placeAt(k);
            for (unsigned rest = memberships[at]; rest != 0; rest &= rest - 1)
                *next[size_t(std::countr_zero(rest))]++ = at;
        }
    });
    return members;
}

// A found file's lower-case name as the by-name order reads it. A name of ASCII characters
// (nearly every name) is lowered as it is read and costs no string; any other is lowered once
// into a string of its own, as Unicode lowering may change its length.
struct LowerName {
    std::string_view ascii;
    QStringView lowered; // a name that is not ASCII
    bool isAscii = true;

    qsizetype size() const { return isAscii ? qsizetype(ascii.size()) : lowered.size(); }
    char16_t at(qsizetype k) const {
        if (!isAscii)
            return lowered[k].unicode();
        const char c = ascii[size_t(k)];
        return char16_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }

    // The plain code-unit comparison of QString::compare.
    int compare(const LowerName& other) const {
        const qsizetype common = std::min(size(), other.size());
        for (qsizetype k = 0; k < common; ++k) {
            const char16_t a = at(k);
            const char16_t b = other.at(k);
            if (a != b)
                return a < b ? -1 : 1;
        }
        return size() == other.size() ? 0 : (size() < other.size() ? -1 : 1);
    }
};

bool isAsciiName(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-case names of the found files: the ASCII ones read from the files, the others
// lowered once, each kept with its file's place (in ascending places).
class FoundNames {
public:
    FoundNames(const FoundFiles& files, std::vector<std::pair<quint32, QString>> others)
        : m_files(files)
        , m_others(std::move(others)) {}

    LowerName of(quint32 file) const {
        const auto found = std::lower_bound(m_others.begin(), m_others.end(), file,
                                            [](const auto& other, quint32 at) { return other.first < at; });
        if (found != m_others.end() && found->first == file)
            return LowerName{{}, found->second, false};
        return LowerName{m_files.nameOf(file), {}, true};
    }

    int compare(quint32 a, quint32 b) const { return of(a).compare(of(b)); }

private:
    const FoundFiles& m_files;
    std::vector<std::pair<quint32, QString>> m_others;
};

// The memberships that an extension (lower case, with its dot) alone decides, for every file
// of a part: a tree has few distinct extensions, so the last few are kept.
class ExtensionBits {
public:
    quint8 of(QStringView extension) {
        for (const auto& [known, bits] : m_known) {
            if (known == extension)
                return bits;
        }
        const quint8 bits = extensionMemberships(extension);
        if (m_known.size() < 64)
            m_known.emplace_back(extension.toString(), bits);
        return bits;
    }

private:
    std::vector<std::pair<QString, quint8>> m_known;
};

// Classifies the `n` found files into `memberships` and makes their name keys, in parts side
// by side, as classify() does for entries; `others` receives the lowered names that are not
// ASCII. A file's folder decides the folder rules, so they are asked once per batch of files.
Classified classifyFound(const FoundFiles& files, size_t n, const QString& root, quint8* memberships,
                         NameKey* nameKeys, std::vector<std::pair<quint32, QString>>& others) {
    const QString rootPrefix = rootPrefixOf(root);
    const int parts = partsFor(n);
    std::vector<Classified> totals(static_cast<size_t>(parts));
    std::vector<std::vector<std::pair<quint32, QString>>> partOthers(static_cast<size_t>(parts));
    inParts(parts, [&](int part) {
        ExtensionBits byExtension;
        Classified sums;
        std::vector<std::pair<quint32, QString>>& lowered = partOthers[size_t(part)];
        const StatusBatch* lastBatch = nullptr;
        quint8 folderBits = 0;
        char16_t units[256]; // a name's ASCII characters lowered: a name has at most 255 bytes
        for (size_t i = partStart(n, parts, part); i < partStart(n, parts, part + 1); ++i) {
            const StatusBatch& batch = files.batchOf(i);
            quint8 fromExtension = 0;
            quint8 bits = 0;
            if (!batch.ready.empty()) {
                const LocalEntry& entry = batch.ready[files.childOf(i)];
                fromExtension = byExtension.of(entry.extension);
                bits = fromExtension | otherMemberships(entry, rootPrefix);
                sums.bytes += entry.size;
                nameKeys[i] = NameKey(entry.lowerName, i);
                lowered.emplace_back(quint32(i), entry.lowerName);
            } else {
                if (&batch != lastBatch) {
                    lastBatch = &batch;
                    folderBits = folderMemberships(batch.prefix, rootPrefix);
                }
                const ChildStatus& status = batch.statuses[files.childOf(i)];
                const std::string_view raw = files.nameOf(i);
                QString lowerName;
                if (isAsciiName(raw) && raw.size() <= std::size(units)) {
                    const LowerName ascii{raw, {}, true};
                    for (qsizetype k = 0; k < ascii.size(); ++k)
                        units[k] = ascii.at(k);
                    lowerName = QString::fromRawData(reinterpret_cast<const QChar*>(units), ascii.size());
                } else {
                    lowered.emplace_back(quint32(i), QString::fromUtf8(raw.data(), qsizetype(raw.size())).toLower());
                    lowerName = lowered.back().second;
                }
                const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
                fromExtension = dot > 0 ? byExtension.of(QStringView(lowerName).mid(dot)) : extensionMemberships({});
                bits = fromExtension | folderBits;
                if (!status.isDirectory && CodeLanguage::isSourceName(lowerName, status.size))
                    bits |= bit(kCode);
                sums.bytes += status.size;
                nameKeys[i] = NameKey(lowerName, i);
            }
            memberships[i] = bits;
            for (int c = 0; c < kCollectionCount; ++c)
                sums.sizes[size_t(c)] += (bits >> c) & 1;
            if (fromExtension & kMediaMemberships)
                ++sums.media;
        }
        totals[size_t(part)] = sums;
    });
    Classified all;
    for (const Classified& sums : totals)
        all.add(sums);
    for (auto& part : partOthers)
        std::move(part.begin(), part.end(), std::back_inserter(others));
    return all;
}

// The work arrays of a build in one block (fresh memory costs a fault per page when first
// written): the name keys, then the time keys, and the room their sorts merge into, where each
// entry comes from in name order, the ranks of the names, the memberships.
struct BuildScratch {
    LargeBuffer memory;
    quint8* memberships;
    NameSorted named;
    NameKey* nameKeys;

    explicit BuildScratch(size_t n) {
        constexpr size_t kKey = std::max(sizeof(NameKey), sizeof(TimeKey));
        const size_t fromAt = 2 * n * kKey;
        const size_t ranksAt = fromAt + n * sizeof(quint32);
        const size_t membershipsAt = ranksAt + n * sizeof(quint32);
        const size_t byNameMembershipsAt = membershipsAt + n;
        memory = LargeBuffer(byNameMembershipsAt + n);
        memberships = memory.at<quint8>(membershipsAt, n);
        named = NameSorted{memory.at<quint32>(fromAt, n), memory.at<quint32>(ranksAt, n),
                           memory.at<quint8>(byNameMembershipsAt, n)};
        nameKeys = memory.at<NameKey>(0, 2 * n);
    }

    TimeKey* timeKeys(size_t n) { return memory.at<TimeKey>(0, 2 * n); }
};

// The index of the entries `data` holds in name order: the newest-first order and the
// collections, from the work of either build.
FileIndex finished(std::shared_ptr<FileIndex::Data> data, const Classified& classified, BuildScratch& scratch) {
    const LocalEntry* const list = data->byName.constData();
    const size_t n = size_t(data->byName.size());
    data->totalBytes = classified.bytes;
    data->mediaCount = classified.media;
    // What the index keeps: the newest-first order and each collection in both orders, as
    // places in the by-name list, in one block too.
    size_t members = 0;
    for (const size_t size : classified.sizes)
        members += size;
    data->placeMemory = LargeBuffer((n + 2 * members) * sizeof(quint32));
    quint32* const places = data->placeMemory.at<quint32>(0, n + 2 * members);
    TimeKey* const timeKeys = scratch.timeKeys(n);
    sortNewestFirst(list, n, scratch.named.ranks, timeKeys, timeKeys + n, places);
    data->newest = std::span<const quint32>(places, n);
    data->byNameMembers = membersAmong(
        n, [](size_t k) { return quint32(k); }, scratch.named.memberships, classified.sizes, places + n);
    data->newestMembers = membersAmong(
        n, [&](size_t k) { return places[k]; }, scratch.named.memberships, classified.sizes, places + n + members);

    return FileIndex(std::move(data));
}

} // namespace

FileIndex::FileIndex()
    : m_data(std::make_shared<const Data>()) {}

FileIndex FileIndex::build(const QString& root, const LocalEntries& entries) {
    return build(root, LocalEntries(entries));
}

FileIndex FileIndex::build(const QString& root, LocalEntries&& entries) {
    auto data = std::make_shared<Data>();
    data->byName = std::move(entries);
    const size_t n = size_t(data->byName.size());
    if (n > std::numeric_limits<quint32>::max())
        throw std::length_error("Too many entries for one file index");

    // The orders are found on small keys rather than on the entries: each comparison then reads
    // a few adjacent numbers, not two entries scattered through memory and their strings.
    BuildScratch scratch(n);
    const Classified classified = classify(data->byName.constData(), n, root, scratch.memberships, scratch.nameKeys);
    sortByName(EntryNames(data->byName.constData()), n, scratch.nameKeys, scratch.nameKeys + n, scratch.memberships,
               scratch.named);
    data->byName = permuted(data->byName, scratch.named.from, n);
    return finished(std::move(data), classified, scratch);
}

FileIndex FileIndex::buildFromWalk(const QString& root, FoundFiles&& files) {
    auto data = std::make_shared<Data>();
    const size_t n = files.size();
    if (n > std::numeric_limits<quint32>::max())
        throw std::length_error("Too many entries for one file index");

    // As above, but the keys come from the files' names and statuses, and each entry is made
    // once, straight in its place in name order, rather than made in the walk's order and moved.
    BuildScratch scratch(n);
    std::vector<std::pair<quint32, QString>> others;
    const Classified classified = classifyFound(files, n, root, scratch.memberships, scratch.nameKeys, others);
    const FoundNames names(files, std::move(others));
    sortByName(names, n, scratch.nameKeys, scratch.nameKeys + n, scratch.memberships, scratch.named);
    data->byName = files.entriesInOrder(scratch.named.from);
    return finished(std::move(data), classified, scratch);
}

qsizetype FileIndex::length() const { return m_data->byName.size(); }

qint64 FileIndex::totalBytes() const { return m_data->totalBytes; }

qsizetype FileIndex::mediaCount() const { return m_data->mediaCount; }

LocalEntries FileIndex::collection(const std::optional<QString>& name, bool newestFirst) const {
    const qsizetype c = name ? LocalCollections::names().indexOf(*name) : -1;
    return m_data->list(c, newestFirst);
}

LocalEntries FileIndex::search(const QString& query, bool newestFirst, const std::optional<QString>& collection) const {
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return this->collection(collection, newestFirst);
    const qsizetype c = collection ? LocalCollections::names().indexOf(*collection) : -1;
    const LocalEntries& byName = m_data->byName;
    LocalEntries found;
    const auto consider = [&](const LocalEntry& entry) {
        if (entry.lowerName.contains(needle))
            found.append(entry);
    };
    if (c < 0 && !newestFirst) {
        for (const LocalEntry& entry : byName)
            consider(entry);
        return found;
    }
    for (const quint32 at : c < 0 ? m_data->newest : m_data->members(size_t(c), newestFirst))
        consider(byName[at]);
    return found;
}

} // namespace parvolan
