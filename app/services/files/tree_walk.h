#pragma once

#include "app/services/files/local_entry.h"
#include "app/services/files/status_batch.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace parvolan {

// A depth-first walk of trees into their files, with the folders read side by side: reading a
// folder is a task, and so is reading the status of each batch of its files. The caller's
// thread and up to one less than the disk pool's threads take tasks, earliest in the walk's
// order first, so that a walk with a limit reads little beyond it. Each child is opened
// relative to its open parent with O_NOFOLLOW, and each status read relative to its open
// folder without following links, so a link swapped in during the walk cannot lead it
// elsewhere. The caller never waits for a helper that has not started: it takes tasks itself
// and waits only while tasks are being run, so a busy pool slows a walk down but cannot stall it.
class TreeWalk {
public:
    // `home` is the normalised home folder (its "Library" is not entered); at most `limit`
    // files are answered.
    TreeWalk(const QString& home, int limit);
    ~TreeWalk();

    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Adds a start folder after those added before; with `followLink` false a link there is
    // left out. A folder that cannot be opened adds nothing.
    void addFolder(const QString& folder, bool followLink);

    // A regular file named by the caller, in its place among the walked files.
    void addFile(const QString& path, const struct stat& status);

    // Walks everything added and answers the first `limit` files in the walk's order. Throws
    // what a task failed with.
    LocalEntries run();

    // The same walk, answering the files before their entries are made.
    FoundFiles find();

    // Whether a walk leaves the child folder `name` (not a private name) unentered: "Android",
    // "node_modules", "Pods", the home folder's "Library" and packages that look like folders
    // ("Photos.app", "Project.xcodeproj").
    static bool skipsFolder(bool parentIsHome, const QString& name);

private:
    struct State;

    // Walks everything added; the batches of the first `limit` files, in the walk's order.
    std::vector<std::unique_ptr<StatusBatch>> walked();

    // Kept by the helpers too, so that a helper the pool starts only after the walk has ended
    // finds nothing to do rather than freed memory.
    const std::shared_ptr<State> m_state;
};

} // namespace parvolan
