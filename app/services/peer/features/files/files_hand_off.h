#pragma once

#include "app/core/async/task.h"
#include "app/services/files/disk_room.h"
#include "app/services/peer/features/files/peer_pulls.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class PeerClipSlot;
class SecurePeerClient;
struct FilesHandOffState;

// The desktop clipboard as the hand-off uses it; the composition root connects these to the
// host's clipboard. Counts are the clipboard's change counts; nothing means the host could not.
struct HandOffClipboard {
    std::function<Task<std::optional<qint64>>(QString text)> holdText;
    std::function<Task<std::optional<qint64>>()> changeCount;
    std::function<Task<void>(QStringList paths)> writeFiles;
    std::function<Task<std::optional<qint64>>()> stamp;
};

struct FilesHandOffOptions {
    HandOffClipboard clipboard;
    DiskRoom::StorageReader storage; // the host's storage facts, for the free-space check
    QString cacheFolder;             // empty: this user's cache folder of the application
    QPointer<PeerClipSlot> clip;     // the hub's clip, restamped when its device's items go on the clipboard
    PullOptions pull;                // where the pulls are shown and how their downloads run
};

// Hands another device's items to the file manager: copied onto the clipboard (fetched into
// the application's cache first) so the user can paste them in Files, or written at the exact
// path a drag out of the window dropped them on. Only the newest copy touches the clipboard,
// and never once the user copied something else meanwhile.
class FilesHandOff {
public:
    // Told the outcome of a copy: the sentence to show and whether it is a failure.
    using Notify = std::function<void(const QString& message, bool failed)>;

    static inline const QString kNotReady = QStringLiteral("Could not get them ready for Files");

    explicit FilesHandOff(FilesHandOffOptions options);

    // Fetches `items` of the device of `client` into "<cache>/Copied/<n>" and puts them on the
    // clipboard. A later call supersedes this one, which then ends without a word.
    Task<void> stageForPaste(std::shared_ptr<SecurePeerClient> client, QList<RemoteEntry> items,
                             QString deviceName, Notify notify);
    // Brings `entry` to exactly `target` through a hidden folder beside it; an item already at
    // `target` is never replaced. The history names the device `deviceName`, as the page that
    // dragged it does.
    Task<void> pullTo(std::shared_ptr<SecurePeerClient> client, RemoteEntry entry, QString target,
                      QString deviceName = {});

    // $XDG_CACHE_HOME/parvolan.
    static QString defaultCacheFolder();

private:
    // Held by every running call, so that dropping the hand-off never cuts one short.
    std::shared_ptr<FilesHandOffState> m_state;
};

} // namespace parvolan
