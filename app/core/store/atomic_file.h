#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace parvolan {

struct AtomicWriteOptions {
    // Permission bits of the written file (secrets use 0600).
    mode_t mode = 0644;
    // Runs after the new content is on disk and before it replaces the old file. Tests use it
    // to stop the process at the worst moment.
    std::function<void()> beforeRename;
};

// Replaces `path` with `data` so that a reader (or a crash at any moment) sees either the
// whole old file or the whole new one: the bytes go to a private temporary file beside the
// target, are flushed to disk, and the temporary file is renamed over the target. Answers
// false with `error` set when anything fails; the old file is then untouched.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         const AtomicWriteOptions& options = {});

// The prefix of the temporary files `writeFileAtomically` makes beside `path`; what a crash
// leaves behind can be recognised and swept.
QString atomicTemporaryPrefix(const QString& path);

} // namespace parvolan
