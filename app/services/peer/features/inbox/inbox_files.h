#pragma once

// The disk side of receiving one inbox file. Each runs file work: call them from a worker.

#include <QString>

namespace parvolan {

// Reserves a free name for `name` in `folder` (created when missing): the final file, created
// empty and exclusively, held in the process-wide set of files being received, and its
// "<final>.part", created exclusively too. Answers the final path. Throws FileSystemException.
QString reserveInboxFile(const QString& folder, const QString& name);

// Opens "<final>.part" for writing, cut to `offset` bytes and positioned there; answers the
// descriptor. Throws FileSystemException.
int openPartFile(const QString& partFile, qint64 offset);

// Moves the complete "<final>.part" over its empty reservation and lets go of the name.
void completeInboxFile(const QString& file);

// Deletes the ".part" file and the reservation when still empty; never fails; lets go of the name.
void dropInboxFile(const QString& file);

} // namespace parvolan
