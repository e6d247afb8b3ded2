#pragma once

#include "app/core/async/task.h"

#include <QStringList>

#include <optional>

namespace parvolan {

// The interface's side of the host's clipboard on "parvolan/files": files go on it as file
// URLs, text as plain text, and its change count tells whether it changed since a stamp was
// taken. A host without the channel, or one that answers with an error, gives the neutral
// answer (nothing, or an empty list); anything else reaches the caller.
class VelkPasteboard {
public:
    // Nothing is sent for an empty list.
    static Task<void> writeFiles(QStringList paths);
    static Task<QStringList> readFiles();
    // The change count while the clipboard holds files, else nothing.
    static Task<std::optional<qint64>> stamp();
    static Task<std::optional<qint64>> changeCount();
    // Replaces the clipboard's content with `text`; the change count after that.
    static Task<std::optional<qint64>> holdText(QString text);
    // Writes what the clipboard holds that is not files (a picture, text) as files into
    // `folder`, and answers their paths: nothing when it holds neither. Unlike the others it
    // passes the host's error on (toolkit::PlatformException): a clipboard whose content could
    // not be read or saved is not an empty one.
    static Task<QStringList> copyInto(QString folder);
};

} // namespace parvolan
