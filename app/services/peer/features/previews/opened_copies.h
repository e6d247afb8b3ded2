#pragma once

#include "app/core/async/task.h"

#include <QSet>
#include <QString>

namespace parvolan {

// Copies of files opened on another device's viewer live in folders named by the microseconds
// since the epoch at which each was made, under "Opened on device" in the received folder.
QString openedFolderIn(const QString& receivedFolder);

// Deletes the copy folders an earlier run left behind: those at least a day old by their name
// at `nowMicros` whose normalised path is not in `inUse`. Links, files and folders with other
// names are left alone, and so is anything that cannot be deleted; the folder itself goes only
// when nothing is left in it. Runs in a worker: the received folder may be on a slow disk.
Task<void> sweepStaleOpened(QString openedFolder, QSet<QString> inUse, qint64 nowMicros);

} // namespace parvolan
