#pragma once

#include "app/services/files/local_entry.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace parvolan {

// The shared reading step of a folder listing and a tree walk: the children of a folder are
// named by reading the folder, their status is read in batches (on several threads where many),
// and the entries are made from the batches at the end, straight into the answer.

// Children whose status one task reads; large enough that handing a batch to another thread
// costs little next to the reads themselves.
constexpr size_t kBatchNames = 256;

// An open folder that batches read from. Its own descriptor (a duplicate of the listing's), so
// that the listing can close as soon as it is read while batches still work in it; closed when
// the last batch is read.
struct OpenFolder {
    int fd = -1;
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();
};

// What reading one child's status found: the facts of its entry, without the entry's strings.
// A walk reads a great many statuses on several threads and makes the entries only at its end,
// straight into the answer, so no entry is made twice or moved.
struct ChildStatus {
    qint64 size = 0;
    qint64 modifiedMsecs = 0;
    bool isDirectory = false;
    bool taken = false; // false: vanished, unreadable, a link, or (in a walk) not a regular file
};

class ExtensionCache;

// A run of children of one folder, in the folder's order, whose status is read as one task.
// The names were read without following links, and every status is read relative to the open
// folder without following them either, so nothing here leaves the folder.
struct StatusBatch {
    std::shared_ptr<const OpenFolder> folder; // released as soon as the statuses are read
    QString prefix;                           // the folder's path with a slash at its end
    std::string names;                        // the raw names, each ended by a NUL
    std::vector<uint32_t> starts;             // where each name begins in `names`
    bool foldersToo = false;                  // a listing keeps folders; a walk only regular files
    std::vector<ChildStatus> statuses;        // one per name, once read
    size_t taken = 0;                         // statuses that make an entry
    std::vector<LocalEntry> ready;            // entries made whole by the caller instead of names
    bool done = false;                        // read (a walk's batches only)
    std::exception_ptr error;

    void add(const char* rawName, size_t length) {
        starts.push_back(uint32_t(names.size()));
        names.append(rawName, length + 1);
    }
    size_t size() const { return starts.size(); }
    size_t entryCount() const { return ready.empty() ? taken : ready.size(); }

    // Items that vanished since they were listed, or whose status cannot be read, are left
    // out; so is one that has become a link meanwhile. Only the facts an entry holds are
    // asked for, and without syncing with a remote file system's server: a walk reads far too
    // many to wait on one each.
    void read() noexcept;

    // Makes the first `wanted` entries of this batch at `into`, one after the other, counting
    // each in `made` as soon as it exists so that a failure part way leaves a known run.
    void makeEntries(LocalEntry* into, size_t wanted, ExtensionCache& extensions, size_t& made);

    // The first `limit` entries of `batches` (read, and in the walk's order). Throws what a
    // batch failed with. The entries are made in place, in parts side by side, each part a run
    // of whole batches of about the same number of entries; each batch is freed as soon as its
    // entries exist.
    static LocalEntries entriesOf(std::vector<std::unique_ptr<StatusBatch>>& batches, size_t limit);
};

// The files of a walk in the walk's order, their status read but no entry made yet, so that an
// index can order them first and make each entry once, straight in its place.
class FoundFiles {
public:
    // The first `limit` files of `batches` (read, and in the walk's order). Throws what a batch
    // failed with.
    FoundFiles(std::vector<std::unique_ptr<StatusBatch>> batches, size_t limit);
    FoundFiles(FoundFiles&&) = default;
    FoundFiles& operator=(FoundFiles&&) = default;
    ~FoundFiles();

    size_t size() const { return m_places.size(); }

    // The batch of file `i` and its child there: an index into the batch's names and statuses,
    // or into its ready entries when it has them.
    const StatusBatch& batchOf(size_t i) const { return *m_batches[m_places[i].batch]; }
    uint32_t childOf(size_t i) const { return m_places[i].child; }

    // The raw name of file `i` (not ended by its NUL) when its batch holds names.
    std::string_view nameOf(size_t i) const;

    // The entries of the files order[0], ..., order[size() - 1] (each file once), made in parts
    // side by side. The files are given up: this is called once.
    LocalEntries entriesInOrder(const uint32_t* order);

private:
    struct Place {
        uint32_t batch;
        uint32_t child;
    };
    std::vector<std::unique_ptr<StatusBatch>> m_batches;
    std::vector<Place> m_places;
};

// "/a/b/" for "/a/b", and "/" for the file system's root, so that children join without "//".
QString childPrefix(const QString& folder);

// The entry of `path` from its status, read by the caller.
LocalEntry entryOf(QString path, const struct stat& status);

} // namespace parvolan
