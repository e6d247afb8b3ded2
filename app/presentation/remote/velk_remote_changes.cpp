/*
 * Turns each change to a device into a deferred task and sends it through `run`, which emits
 * `started`, waits for the task, toasts the outcome and emits `landed`. The session's file access
 * is copied into the task before it starts, so the change does not depend on the page or the
 * session staying alive. A paste first settles which clipboard counts, then reports by itself
 * through the callbacks it is given.
 */
#include "app/presentation/remote/velk_remote_changes.h"

#include "app/core/async/detached.h"
#include "app/platform/paste_choice.h"
#include "app/platform/velk_pasteboard.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/remote_files/remote_error_text.h"
#include "app/services/remote_files/remote_device_session.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/remote_files/remote_paste.h"

#include "toolkit/method_channel.h"

#include <QPointer>

namespace parvolan {

namespace {

const QString kChangesTag = QStringLiteral("VelkRemoteChanges");

// What a paste into the device takes, by the same rule as this computer's pages.
Task<RemoteClip> clipToPaste(std::optional<PeerClip> held) {
    // Read before `held` is moved from below; a clip without a stamp and no clip at all both give
    // none.
    const std::optional<qint64> heldStamp = held ? held->stamp : std::nullopt;
    const PasteChoice choice = co_await choosePaste(held.has_value(), heldStamp);
    RemoteClip clip;
    switch (choice.source) {
    case PasteSource::device:
        clip.device = std::move(held);
        break;
    case PasteSource::desktop:
        clip.paths = choice.desktopFiles;
        break;
    // The clip stays empty on both sides, and the paste is still run with it.
    case PasteSource::nothing:
        break;
    }
    co_return clip;
}

// The clipboard's picture or text as files in `into`; the host's word that it could not read or
// save them is told to the paste as such, not as an empty clipboard.
Task<QStringList> clipboardInto(QString into) {
    try {
        co_return co_await VelkPasteboard::copyInto(std::move(into));
    } catch (const toolkit::PlatformException& error) {
        throw ClipboardReadError(error.message().toStdString());
    }
}

Task<void> pasting(RemotePeerFiles files, std::optional<PeerClip> held, QString folder, QString target, bool move,
                   RemotePasteOptions options) {
    const RemoteClip clip = co_await clipToPaste(std::move(held));
    // How it went is told by the paste itself: its toasts and its job row.
    const bool pasted = co_await pasteIntoDevice(files, clip, folder, target, move, options);
    Q_UNUSED(pasted);
}

// Sent one after another. The first failure leaves the loop: of five paths with the third failing,
// two are in the trash and the last two are not asked for.
Task<void> trashing(RemotePeerFiles files, QStringList paths) {
    for (const QString& path : paths)
        co_await files.trash(path);
}

} // namespace

void VelkRemoteChanges::rename(RemoteDeviceSession& session, const QString& path, const QString& name) {
    const RemotePeerFiles files = session.files();
    // No words for success: a rename that worked shows no toast.
    run(session, [files, path, name] { return files.rename(path, name); }, QString());
}

void VelkRemoteChanges::newFolder(RemoteDeviceSession& session, const QString& folder, const QString& name) {
    const RemotePeerFiles files = session.files();
    run(session, [files, folder, name] { return files.newFolder(folder, name); }, QStringLiteral("Folder created"));
}

void VelkRemoteChanges::trash(RemoteDeviceSession& session, const QStringList& paths) {
    const RemotePeerFiles files = session.files();
    // Worded for the whole selection, as these words are shown only when every path went through.
    const QString words = paths.size() == 1 ? QStringLiteral("Moved to trash")
                                            : QStringLiteral("Moved %1 items to trash").arg(paths.size());
    run(session, [files, paths] { return trashing(files, paths); }, words);
}

void VelkRemoteChanges::restore(RemoteDeviceSession& session, const QString& id) {
    const RemotePeerFiles files = session.files();
    run(session, [files, id] { return files.restore(id); }, QStringLiteral("Restored"));
}

void VelkRemoteChanges::paste(RemoteDeviceSession& session, RemoteDevices& devices, const QString& folder,
                              const QString& target, bool move) {
    // The held clip is copied now, so a later copy on a device does not change a paste already
    // under way.
    std::optional<PeerClip> held;
    if (PeerClipSlot* slot = devices.clip(); slot && slot->clip())
        held = slot->clip();
    const RemotePeerFiles files = session.files();
    RemotePasteOptions options = devices.pasteOptions();
    // The tone is carried over by its number, so `RemoteTone` and `VelkToasts::Tone` have to keep
    // matching values.
    options.toast = [](QString text, RemoteTone tone) { VelkToasts::showInRun(text, VelkToasts::Tone(int(tone))); };
    options.copyClipboardInto = [](QString into) { return clipboardInto(std::move(into)); };
    run(session, [files, held, folder, target, move, options] { return pasting(files, held, folder, target, move, options); },
        QString());
}

void VelkRemoteChanges::run(RemoteDeviceSession& session, std::function<Task<void>()> change, QString doneWords) {
    // Emitted before the task starts, so the page is busy by the time the change can end.
    emit started();
    // The lambda captures nothing and takes all it needs as parameters: those live in the
    // coroutine's frame, while captures would go with the closure when `run` returns. `change`
    // stays in that frame too, so what it captured lasts as long as the task it made.
    auto running = [](QPointer<VelkRemoteChanges> self, QPointer<RemoteDeviceSession> session,
                      std::function<Task<void>()> change, QString doneWords) -> Task<void> {
        std::exception_ptr failure;
        try {
            co_await change();
        } catch (...) {
            failure = std::current_exception();
        }
        // With the page gone, neither the toast nor the signal follows, though the change itself
        // has run to its end.
        if (!self)
            co_return;
        if (failure)
            VelkToasts::showInRun(remoteErrorText(failure), VelkToasts::Tone::Danger);
        else if (!doneWords.isEmpty())
            VelkToasts::showInRun(doneWords, VelkToasts::Tone::Success);
        emit self->landed(session);
    };
    startDetached(running(QPointer<VelkRemoteChanges>(this), QPointer<RemoteDeviceSession>(&session), std::move(change),
                          std::move(doneWords)),
                  kChangesTag);
}

} // namespace parvolan
