#include "app/services/files/status_batch.h"

#include "app/core/async/in_parts.h"
#include "app/services/files/large_lists.h"

#include <QList>

#include <algorithm>
#include <new>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace parvolan {

namespace {

// The last `length` characters of `path`, sharing its characters rather than holding a copy: a
// walk makes an entry per file, and its name is the end of its path, so the name costs no
// allocation of its own. The shared string stays valid on its own.
QString tailOf(QString& path, qsizetype length) {
    QString::DataPointer& whole = path.data_ptr();
    if (!whole.d_ptr() || length > whole.size)
        return path.right(length); // no shared header to count (an empty or fixed string)
    whole.d_ptr()->ref();
    return QString(QString::DataPointer(whole.d_ptr(), whole.data() + (whole.size - length), length));
}

// Paths back to back in one block of characters, each followed by a NUL so that every path is
// terminated like a string of its own. A large walk makes hundreds of thousands of paths: one
// allocation (and later one release) per few hundred paths instead of one or two per file saves
// a good part of the walk's time. Each path counts as one user of the block, which is freed with
// the last of them; a string that is changed later copies itself out first, as any shared
// string does. Blocks stay small, so that a few entries kept from a dropped index keep little
// memory alive.
class PathBlock {
public:
    // Room for paths of `units` UTF-16 units in all, NULs included: a name never has more
    // UTF-16 units than UTF-8 bytes, so its prefix's length plus its byte count plus one is
    // enough for each.
    explicit PathBlock(size_t units)
        : m_block(qsizetype(units), Qt::Uninitialized)
        , m_next(m_block.data())
        , m_end(m_next + m_block.size()) {}

    // The path of the child `rawName` (`length` bytes, UTF-8 as names on disk are here) of the
    // folder whose path with a slash at its end is `prefix`, and in `nameLength` the length of
    // its last component.
    QString add(const QString& prefix, const char* rawName, size_t length, qsizetype& nameLength) {
        const qsizetype prefixLength = prefix.size();
        const auto bytes = reinterpret_cast<const unsigned char*>(rawName);
        const bool ascii = std::all_of(bytes, bytes + length, [](unsigned char c) { return c < 0x80; });
        const QString decoded = ascii ? QString() : QString::fromUtf8(rawName, qsizetype(length));
        nameLength = ascii ? qsizetype(length) : decoded.size();
        const qsizetype pathLength = prefixLength + nameLength;
        if (m_end - m_next < pathLength + 1) // not with the room the constructor asks for
            return prefix + (ascii ? QString::fromLatin1(rawName, qsizetype(length)) : decoded);
        QChar* const path = m_next;
        std::copy_n(prefix.constData(), prefixLength, path);
        if (ascii)
            std::transform(bytes, bytes + length, path + prefixLength, [](unsigned char c) { return QChar(c); });
        else
            std::copy_n(decoded.constData(), nameLength, path + prefixLength);
        path[pathLength] = QChar(0);
        m_next += pathLength + 1;
        QString::DataPointer& block = m_block.data_ptr();
        block.d_ptr()->ref();
        return QString(QString::DataPointer(block.d_ptr(), reinterpret_cast<char16_t*>(path), pathLength));
    }

private:
    QString m_block;
    QChar* m_next;
    QChar* m_end;
};

// Held in UTC: the same instant as local time, but made without a time-zone lookup, which
// costs more than reading the file's status and would dominate a large walk. Formatting turns
// it into local time.
QDateTime modifiedAt(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }

qint64 msecsOf(qint64 seconds, qint64 nanoseconds) { return seconds * 1000 + nanoseconds / 1'000'000; }

} // namespace

OpenFolder::~OpenFolder() {
    if (fd >= 0)
        ::close(fd);
}

LocalEntry entryOf(QString path, const struct stat& status) {
    return LocalEntry::make(std::move(path), S_ISDIR(status.st_mode), qint64(status.st_size),
                           modifiedAt(msecsOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)));
}

// "/a/b/" for "/a/b", and "/" for the file system's root, so that children join without "//".
QString childPrefix(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A walk makes one entry per file, so each allocation per entry shows in its time. A tree has
// few distinct extensions; they are made once and shared by every entry that has them.
class ExtensionCache {
public:
    QString of(const QString& lowerName) {
        // Found in the lower-case name: lowering can change the length before the dot.
        const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0)
            return {};
        const QStringView extension = QStringView(lowerName).mid(dot);
        if (extension.size() > 16)
            return extension.toString();
        for (const QString& known : m_known) {
            if (known == extension)
                return known;
        }
        QString made = extension.toString();
        if (m_known.size() < 64)
            m_known.append(made);
        return made;
    }

private:
    QList<QString> m_known;
};

void StatusBatch::read() noexcept {
    try {
        statuses.resize(starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            struct statx status;
            if (::statx(folder->fd, names.data() + starts[i], AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                        STATX_TYPE | STATX_SIZE | STATX_MTIME, &status) != 0)
                continue;
            if (!(status.stx_mask & STATX_TYPE) || S_ISLNK(status.stx_mode))
                continue;
            if (!foldersToo && !S_ISREG(status.stx_mode))
                continue;
            ChildStatus& child = statuses[i];
            child.isDirectory = S_ISDIR(status.stx_mode);
            child.size = (status.stx_mask & STATX_SIZE) ? qint64(status.stx_size) : 0;
            child.modifiedMsecs = (status.stx_mask & STATX_MTIME)
                                      ? msecsOf(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec)
                                      : 0;
            child.taken = true;
            ++taken;
        }
    } catch (...) {
        error = std::current_exception();
    }
}

namespace {

// Makes at `into` the entry of the child `child` of `batch`, its path in `paths`.
void makeEntry(LocalEntry* into, const StatusBatch& batch, size_t child, PathBlock& paths,
               ExtensionCache& extensions) {
    LocalEntry* const entry = new (into) LocalEntry();
    const ChildStatus& status = batch.statuses[child];
    const char* rawName = batch.names.data() + batch.starts[child];
    const size_t end = child + 1 < batch.starts.size() ? batch.starts[child + 1] : batch.names.size();
    const size_t length = end - batch.starts[child] - 1;
    qsizetype nameLength = 0;
    entry->path = paths.add(batch.prefix, rawName, length, nameLength);
    entry->name = tailOf(entry->path, nameLength);
    entry->lowerName = entry->name.toLower();
    entry->extension = extensions.of(entry->lowerName);
    entry->isDirectory = status.isDirectory;
    entry->size = status.size;
    entry->modified = modifiedAt(status.modifiedMsecs);
}

// The room a path block needs for the child `child` of `batch`.
size_t pathUnits(const StatusBatch& batch, size_t child) {
    const size_t end = child + 1 < batch.starts.size() ? batch.starts[child + 1] : batch.names.size();
    return size_t(batch.prefix.size()) + (end - batch.starts[child]);
}

} // namespace

void StatusBatch::makeEntries(LocalEntry* into, size_t wanted, ExtensionCache& extensions, size_t& made) {
    wanted = std::min(wanted, entryCount());
    if (!ready.empty()) {
        for (size_t i = 0; i < wanted; ++i) {
            new (into + i) LocalEntry(std::move(ready[i]));
            ++made;
        }
        return;
    }
    PathBlock paths(size_t(taken) * size_t(prefix.size()) + names.size());
    size_t next = 0;
    for (size_t i = 0; i < statuses.size() && next < wanted; ++i) {
        if (!statuses[i].taken)
            continue;
        makeEntry(into + next, *this, i, paths, extensions);
        ++next;
        ++made;
    }
}

namespace {

// Where the entries of each of `batches` begin among all their entries, and the total at the
// end. Throws what a batch failed with.
std::vector<size_t> entryStarts(const std::vector<std::unique_ptr<StatusBatch>>& batches) {
    std::vector<size_t> starts;
    starts.reserve(batches.size() + 1);
    size_t total = 0;
    for (const auto& batch : batches) {
        if (batch->error)
            std::rethrow_exception(batch->error);
        starts.push_back(total);
        total += batch->entryCount();
    }
    starts.push_back(total);
    return starts;
}

// The batches that each of `parts` parts of the first `count` entries begins with, and the end
// after them: part p takes the batches from the p-th to the (p + 1)-th, whole batches of about
// the same number of entries.
std::vector<size_t> firstBatches(const std::vector<size_t>& starts, size_t count, int parts) {
    std::vector<size_t> first(size_t(parts) + 1);
    for (int part = 0; part <= parts; ++part) {
        const size_t at = part == parts ? count : partStart(count, parts, part);
        first[size_t(part)] = size_t(std::lower_bound(starts.begin(), starts.end() - 1, at) - starts.begin());
    }
    return first;
}

} // namespace

LocalEntries StatusBatch::entriesOf(std::vector<std::unique_ptr<StatusBatch>>& batches, size_t limit) {
    const std::vector<size_t> starts = entryStarts(batches);
    const size_t count = std::min(starts.back(), limit);
    const int parts = partsFor(count);
    const std::vector<size_t> firstBatch = firstBatches(starts, count, parts);
    LocalEntries entries = makeInParts(count, parts, [&](int part, LocalEntry* into, MadeRun& run) {
        ExtensionCache extensions;
        const size_t first = firstBatch[size_t(part)];
        const size_t end = firstBatch[size_t(part) + 1];
        run.from = starts[first];
        for (size_t b = first; b < end && starts[b] < count; ++b) {
            batches[b]->makeEntries(into + starts[b], count - starts[b], extensions, run.count);
            batches[b].reset();
        }
    });
    batches.clear();
    return entries;
}

FoundFiles::FoundFiles(std::vector<std::unique_ptr<StatusBatch>> batches, size_t limit)
    : m_batches(std::move(batches)) {
    const std::vector<size_t> starts = entryStarts(m_batches);
    const size_t count = std::min(starts.back(), limit);
    // Filled in parts side by side, each part a run of whole batches, as entriesOf() makes
    // entries: a million files' places one after the other would hold up the index build.
    reserveLarge(m_places, count);
    m_places.resize(count);
    const int parts = partsFor(count);
    const std::vector<size_t> firstBatch = firstBatches(starts, count, parts);
    inParts(parts, [&](int part) {
        for (size_t b = firstBatch[size_t(part)]; b < firstBatch[size_t(part) + 1] && starts[b] < count; ++b) {
            const StatusBatch& batch = *m_batches[b];
            Place* into = m_places.data() + starts[b];
            Place* const end = m_places.data() + std::min(starts[b + 1], count);
            if (!batch.ready.empty()) {
                for (uint32_t i = 0; into != end; ++i)
                    *into++ = {uint32_t(b), i};
                continue;
            }
            for (uint32_t i = 0; into != end; ++i) {
                if (batch.statuses[i].taken)
                    *into++ = {uint32_t(b), i};
            }
        }
    });
}

FoundFiles::~FoundFiles() = default;

std::string_view FoundFiles::nameOf(size_t i) const {
    const StatusBatch& batch = batchOf(i);
    const size_t child = childOf(i);
    const size_t end = child + 1 < batch.starts.size() ? batch.starts[child + 1] : batch.names.size();
    return std::string_view(batch.names.data() + batch.starts[child], end - batch.starts[child] - 1);
}

LocalEntries FoundFiles::entriesInOrder(const uint32_t* order) {
    // Paths go into blocks of this many entries, in the new order: a block then serves entries
    // that lie side by side in the answer.
    constexpr size_t kBlockEntries = 256;
    const size_t count = size();
    const int parts = partsFor(count);
    LocalEntries entries = makeInParts(count, parts, [&](int part, LocalEntry* into, MadeRun& run) {
        ExtensionCache extensions;
        run.from = partStart(count, parts, part);
        const size_t end = partStart(count, parts, part + 1);
        for (size_t first = run.from; first < end; first += kBlockEntries) {
            const size_t last = std::min(end, first + kBlockEntries);
            // The files of a block lie all over the walk's batches. Their places, then their
            // names and statuses, are asked for a few files ahead, so that the reads overlap
            // rather than wait on each other; this pass also leaves them at hand for the next.
            constexpr size_t kAhead = 8;
            for (size_t k = first; k < std::min(last, first + 2 * kAhead); ++k)
                __builtin_prefetch(&m_places[order[k]]);
            size_t units = 0;
            for (size_t k = first; k < last; ++k) {
                if (k + 2 * kAhead < last)
                    __builtin_prefetch(&m_places[order[k + 2 * kAhead]]);
                if (k + kAhead < last) {
                    const Place ahead = m_places[order[k + kAhead]];
                    const StatusBatch& batch = *m_batches[ahead.batch];
                    if (batch.ready.empty()) {
                        __builtin_prefetch(&batch.starts[ahead.child]);
                        __builtin_prefetch(&batch.statuses[ahead.child]);
                    }
                }
                const StatusBatch& batch = batchOf(order[k]);
                if (batch.ready.empty())
                    units += pathUnits(batch, childOf(order[k]));
            }
            PathBlock paths(units);
            for (size_t k = first; k < last; ++k) {
                const size_t file = order[k];
                StatusBatch& batch = *m_batches[m_places[file].batch];
                if (!batch.ready.empty())
                    new (into + k) LocalEntry(std::move(batch.ready[childOf(file)]));
                else
                    makeEntry(into + k, batch, childOf(file), paths, extensions);
                ++run.count;
            }
        }
    });
    std::vector<Place>().swap(m_places);
    m_batches.clear();
    return entries;
}

} // namespace parvolan
