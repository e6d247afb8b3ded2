#pragma once

#include <QString>

namespace parvolan {

// This user's own folder for temporary and cached files: $XDG_RUNTIME_DIR/parvolan, else
// $XDG_CACHE_HOME/parvolan/tmp, never a shared /tmp. Private copies of other devices' files go
// here, so the folder is made 0700 and refused when it is a link or belongs to someone else.
class PrivateTemp {
public:
    // The folder, created on demand; throws FileSystemException when it cannot be made safe.
    // Touches the disk: call it from a worker.
    static QString folder();
    // $XDG_CACHE_HOME/parvolan/tmp, with the same checks: for what can grow large (archives),
    // which the runtime folder, often a small store in memory, must not hold.
    static QString cacheFolder();
    // `name` inside the folder, created 0700 with the same checks.
    static QString subfolder(const QString& name);
};

} // namespace parvolan
