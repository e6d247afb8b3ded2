#pragma once

// The disk side of receiving one inbox file. Each runs file work: call them from a worker.

#include <QString>

namespace parvolan {

// Reserves a free name for `name` in `folder` (created when missing): held in the process-wide
// set of files being received, with its "<final>.part" created exclusively and marked as this
// program's part. Nothing appears under the final name until the file is complete. Answers the
// final path. Throws FileSystemException.
QString reserveInboxFile(const QString& folder, const QString& name);

// Opens "<final>.part" for writing, cut to `offset` bytes and positioned there; answers the
// descriptor. Throws FileSystemException.
int openPartFile(const QString& partFile, qint64 offset);

// Gives the complete "<final>.part" its final name, or the next free one when something else took
// that name meanwhile (nothing is ever replaced), and lets go of the name. Answers where the file
// is now. Throws FileSystemException.
QString completeInboxFile(const QString& file);

// Deletes the ".part" file; never fails; lets go of the name.
void dropInboxFile(const QString& file);

} // namespace parvolan
