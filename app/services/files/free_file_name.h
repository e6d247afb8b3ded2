#pragma once

#include "app/core/async/task.h"

#include <QString>

namespace parvolan {

// The name under which something received from another device is saved: the proposed name
// when it is free in the folder, else "<base> (n)<extension>" with the smallest n that is.
// A name is taken when anything exists there (links not followed) or a half-received
// "<name>.part" does. Nothing is created, so a caller that needs the name for itself creates
// its file at once, exclusively. Throws FileSystemException for a name that cannot be saved
// (empty, with a slash or a control character) or a hidden one.
QString freeFileInNow(const QString& folder, const QString& name);

// The same, with the file system asked in a worker.
Task<QString> freeFileIn(QString folder, QString name);

// A new folder for something received, made at once in `parent` under the proposed name or
// "<name> (n)" with the smallest n that is free (the whole name: "Draft 1.2 (1)"). Throws
// FileSystemException for a name that cannot be saved, a hidden one, or a failed create.
QString freeFolderInNow(const QString& parent, const QString& name);
Task<QString> freeFolderIn(QString parent, QString name);

} // namespace parvolan
