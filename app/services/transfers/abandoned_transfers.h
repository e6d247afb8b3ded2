#pragma once

#include "app/core/async/task.h"
#include <QString>

#include <chrono>

namespace parvolan {

// The final paths of the files being received now, for the whole process. A receive adds its
// path before it creates "<path>.part" and removes it when it ends; the sweep below never
// touches a path held here. Safe to use from workers.
class TransfersHere {
public:
    static void add(const QString& path);
    static void remove(const QString& path);
    static bool contains(const QString& path);
};

// Marks the open file `fd` as a part this program writes, so that a sweep knows it for its own
// with no placeholder beside it. A file system without extended attributes keeps no mark: such
// a part is swept only beside a placeholder. Never fails.
void markTransferPart(int fd);

// Drops what an interrupted receive left behind for `finalPath`: its "<finalPath>.part" and the
// empty placeholder beside it, or a part marked as this program's alone, when the part has not
// changed for `abandonedAfter`, no receive or download holds the path and no download's resume
// record for it is younger than that; a record goes with the files. Answers whether it dropped
// them. Runs file work: call it from a worker.
bool dropAbandonedTransfer(const QString& finalPath, std::chrono::seconds abandonedAfter);

// Sweeps every "*.part" directly in `folder` (links are not followed) with
// dropAbandonedTransfer. Runs file work: call it from a worker.
void sweepAbandonedTransfersIn(const QString& folder, std::chrono::seconds abandonedAfter);

// The same sweep in a worker; a failure is logged, never thrown.
Task<void> sweepAbandonedTransfers(QString folder, std::chrono::seconds abandonedAfter);

} // namespace parvolan
