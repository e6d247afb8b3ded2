#pragma once

#include "app/core/async/task.h"
// The clip a paste takes, for the pages that hand it on from the shared slot.
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/remote_files/remote_peer_files.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

class PeerClipSlot;
class TransferCenter;

enum class RemoteTone { neutral, success, warning, danger };

// What was copied is on the clipboard but could not be read or written as files; `what()` is
// the platform's reason, empty when it gave none.
class ClipboardReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a paste between devices needs around it; each empty part is left out.
struct RemotePasteOptions {
    TransferCenter* transfers = nullptr;
    PeerClipSlot* slot = nullptr; // the shared clip, cleared once a cut was pasted
    DownloadOptions download;     // the waits of the pulls' downloads
    // Where the temporary folder of a paste between two other devices goes: a private folder
    // of this user (made in a worker). Empty: this user's private temporary folder.
    std::function<QString()> tempRoot;
    // Writes the clipboard's content that is not files (a picture, text) into a folder as files
    // and answers their paths, throwing ClipboardReadError when it holds content that could not
    // be read or written; unset, such content is not pasted.
    std::function<Task<QStringList>(QString folder)> copyClipboardInto;
    // Shows one short message, while the page that pasted is still there.
    std::function<void(QString text, RemoteTone tone)> toast;
};

// What is on the clipboard as a paste sees it: another device's items, or this computer's files.
struct RemoteClip {
    std::optional<PeerClip> device;
    QStringList paths;
};

// "Moving from …"/"Copying from …" as one job: pulls a device clip's items into the local
// `folder`, three at a time, and answers the local paths made in entry order; nothing when the
// paste failed or was stopped (its job row says why). Never throws. After a cut the items are
// trashed on their device (as moved, so a folder with hidden items is still taken).
Task<std::optional<QStringList>> pullPeerClip(PeerClip clip, QString folder, bool quiet, RemotePasteOptions options);

// How a paste of a clip's copies for Files went: not taken when there were none to take (the
// caller pulls the items instead); else the local paths made, or nothing when it failed or was
// stopped (its job row says why).
struct StagedPaste {
    bool taken = false;
    std::optional<QStringList> made;
};

// Pastes the copies a copy for Files of `clip` brought into the cache (waiting for them while
// they still come) into the local `folder`, as one "Copying from …" job, so the items are not
// fetched a second time. A cut is never taken: its items must leave their device after the pull.
Task<StagedPaste> pasteStagedCopies(PeerClip clip, QString folder, RemotePasteOptions options);

// Pastes `clip` into the device folder `path` of `files` (`target` names it in messages):
// same-device items by the device's own copy or move, another device's items through a private
// temporary folder, this computer's files by upload. True when something was pasted. Failures
// of a same-device copy or move are passed on; everything else ends in its job row.
Task<bool> pasteIntoDevice(RemotePeerFiles files, RemoteClip clip, QString path, QString target, bool move,
                           RemotePasteOptions options);

} // namespace parvolan
