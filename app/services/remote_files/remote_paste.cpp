/*
 * Carries copied items between devices and this computer. pullPeerClip fetches a clip into a local
 * folder as one transfer job; pasteStagedCopies does the same from copies already being fetched
 * for the desktop, and tells its caller when to pull instead. pasteIntoDevice goes the other way
 * and picks one of four routes: a change on the device itself, a pull and upload through a private
 * folder, an upload of local paths, or an upload of files written from the clipboard. Originals of
 * a cut are removed only after their copies have arrived.
 */
#include "app/services/remote_files/remote_paste.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/free_file_name.h"
#include "app/services/files/local_files_changes.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/files/peer_pulls.h"
#include "app/services/transfers/private_temp.h"
#include "app/services/transfers/transfer_center.h"

#include <QDir>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <numeric>

namespace parvolan {

namespace {

const QString kPasteTag = QStringLiteral("RemotePaste");
const QString kPasteStopped = QStringLiteral("Paste stopped");

// One entry /docs/a.pdf is labelled "a.pdf", three entries "3 items".
QString labelOf(const PeerClip& clip) {
    if (clip.entries.size() == 1) {
        return paths::lastStep(clip.entries.first().path);
    }
    return QStringLiteral("%1 items").arg(clip.entries.size());
}

bool sameClip(const PeerClip& a, const PeerClip& b) {
    // Client and time of copying identify a clip; of the entries only the number is compared, not
    // their paths.
    return a.client == b.client && a.at == b.at && a.entries.size() == b.entries.size();
}

// The slot is looked at again after the waits of a paste: a clip the user copied meanwhile must
// stay.
void clearIfHeld(PeerClipSlot* slot, const PeerClip& clip) {
    if (slot && slot->clip() && sameClip(*slot->clip(), clip))
        slot->set(std::nullopt);
}

// Copies the staged item `copy` into `folder` under the name a pull of it would have taken
// there ("report (1).pdf"), never over anything that appears meanwhile. Touches the disk: call
// it from a worker.
QString copyUnderPulledName(const QString& copy, const QString& folder, bool directory) {
    const QString name = paths::lastStep(copy);
    // A name that was free can be taken before the copy lands, so each try asks for a new one.
    // After five lost races it gives up with an exception.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QString target;
        if (directory) {
            // The free folder is made to claim its name; the copy then takes its place.
            target = freeFolderInNow(folder, name);
            // rmdir takes only an empty folder, so anything put into it meanwhile is kept.
            QDir().rmdir(target);
        } else {
            target = freeFileInNow(folder, name);
        }
        if (localchanges::placeNoReplace(copy, target, false))
            return target;
    }
    throw FileSystemException(QStringLiteral("Could not find a free name"), folder);
}

// Hands the copies the copy for Files gives on to `to`, unless something answered it first.
Task<void> relayStaged(toolkit::Completer<std::optional<QStringList>> from,
                       toolkit::Completer<std::optional<QStringList>> to) {
    std::optional<QStringList> copies = co_await from;
    to.complete(std::move(copies));
}

// A private folder for one paste, made in a worker; removed with everything in it by `drop`.
Task<QString> makeTempFolder(std::function<QString()> root) {
    // The root is also asked for inside the worker, so `root` must be callable off the caller's
    // thread.
    auto making = [root]() -> QString {
        const QString base = root ? root() : PrivateTemp::cacheFolder();
        QTemporaryDir dir(QDir(base).filePath(QStringLiteral("velk-paste-XXXXXX")));
        if (!dir.isValid())
            throw FileSystemException(QStringLiteral("Could not make a folder for the paste"), base);
        // `dir` is destroyed when this lambda returns and would take the folder with it; from here
        // on dropFolder() has to remove it.
        dir.setAutoRemove(false);
        return dir.path();
    };
    QString folder = co_await inWorker(std::move(making));
    co_return folder;
}

Task<void> dropFolder(QString folder) {
    auto removing = [folder] { QDir(folder).removeRecursively(); };
    co_await inWorker(std::move(removing));
}

// The state of one pull, shared by its lanes, their progress callbacks and the job's stop
// callback, so it lives as long as the last of them. Progress and results are kept by the entry's
// place in the clip, as the lanes may finish in any order.
struct PullRun {
    PeerClip clip;
    RemotePasteOptions options;
    QString job;
    qint64 totalBytes = 0;
    bool stopped = false;
    QHash<int, QPair<qint64, qint64>> progress;
    QList<std::optional<QString>> results;

    void show() const {
        if (!options.transfers)
            return;
        qint64 got = 0;
        qint64 total = 0;
        for (qsizetype i = 0; i < clip.entries.size(); ++i) {
            const RemoteEntry& entry = clip.entries.at(i);
            if (const auto it = progress.constFind(int(i)); it != progress.constEnd()) {
                got += it->first;
                total += it->second;
            } else {
                total += entry.directory ? 0 : entry.size;
            }
        }
        // Folders count as 0 until they report. With files of 100 and 300 bytes and a folder, the
        // total starts at 400; once the folder reports 50 of 200 the job shows 50 of 600. A file
        // that turns out smaller than listed does not bring the total under 400.
        options.transfers->moveJob(job, got, std::max(totalBytes, total));
    }
};

} // namespace

Task<std::optional<QStringList>> pullPeerClip(PeerClip clip, QString folder, bool quiet, RemotePasteOptions options) {
    auto run = std::make_shared<PullRun>();
    run->clip = clip;
    run->options = options;
    for (const RemoteEntry& entry : clip.entries)
        run->totalBytes += entry.directory ? 0 : entry.size;
    run->results.resize(clip.entries.size());
    TransferCenter* transfers = options.transfers;
    const QString title = (clip.move ? QStringLiteral("Moving from %1") : QStringLiteral("Copying from %1")).arg(clip.deviceName);
    // Stopping only sets a flag: the lanes see it before their next item and through the
    // `cancelled` check of a running pull.
    if (transfers)
        run->job = transfers->startJob(VelkTransferDirection::received, title, labelOf(clip),
                                       [run] { run->stopped = true; }, run->totalBytes);
    auto one = [run, folder](int i, std::function<bool()> failed) -> Task<void> {
        if (run->stopped)
            throw FileSystemException(kPasteStopped);
        const RemoteEntry entry = run->clip.entries.at(i);
        PullOptions pull;
        pull.device = run->clip.deviceName;
        pull.transfers = run->options.transfers;
        pull.download = run->options.download;
        // A pull also gives up when `failed` answers true, as the paste ends as a whole once one
        // item fails.
        pull.cancelled = [run, failed] { return run->stopped || failed(); };
        pull.onProgress = [run, i, entry](qint64 got, qint64 total) {
            // A negative total means the size is not known: the listed size stands in, or 0 for a
            // folder.
            run->progress.insert(i, {got, total < 0 ? (entry.directory ? 0 : entry.size) : total});
            run->show();
        };
        const QString made = co_await pullFromPeer(run->clip.client, entry, folder, pull);
        run->results[i] = made;
    };
    try {
        // A lane's coroutine reads its captures from the lambda object itself, so the function is
        // kept in a named local that lives across the wait.
        const std::function<Task<void>(int, std::function<bool()>)> lanes = one;
        co_await inLanes(int(clip.entries.size()), lanes);
    } catch (...) {
        // A stop by the user is no failure: it gets its own text, is not logged, and endJob is
        // passed false as its last argument. In both cases the caller gets nothing, even if some
        // items had already arrived.
        const QString text = run->stopped ? kPasteStopped : peerErrorText(std::current_exception());
        if (!run->stopped)
            LoggingService::info(QStringLiteral("A paste failed: ") + LogError(std::current_exception()).text, kPasteTag);
        if (transfers)
            transfers->endJob(run->job, VelkTransferState::stopped, text, !run->stopped);
        co_return std::nullopt;
    }
    // Gathered by index, so the paths come in the order of the clip's entries.
    QStringList pulled;
    for (const std::optional<QString>& made : run->results) {
        if (made)
            pulled.append(*made);
    }
    QString text = QStringLiteral("Copied from %1").arg(clip.deviceName);
    // Reached only when every pull succeeded, so no original goes before the whole clip is here.
    // An item that cannot be removed does not stop the others and does not undo the copies: it
    // only changes the closing text.
    if (clip.move) {
        bool allRemoved = true;
        bool hidden = false;
        for (const RemoteEntry& entry : clip.entries) {
            try {
                QJsonObject body{{QStringLiteral("path"), entry.path}, {QStringLiteral("moved"), true}};
                co_await remoteAction(clip.client, QStringLiteral("trash"), body);
            } catch (const PeerRequestException& refusal) {
                allRemoved = false;
                // Status 409 is taken as the device keeping an item with hidden files. One such
                // answer is enough for that text, even if another item failed for a different
                // reason.
                hidden = hidden || refusal.status() == 409;
            } catch (...) {
                allRemoved = false;
                LoggingService::info(QStringLiteral("A moved item stays on its device: ") +
                                         LogError(std::current_exception()).text,
                                     kPasteTag);
            }
        }
        text = allRemoved ? QStringLiteral("Moved from %1").arg(clip.deviceName)
             : hidden ? QStringLiteral("Copied here. It holds hidden files, so the original stays on %1").arg(clip.deviceName)
                      : QStringLiteral("Copied here. Couldn't remove it from %1").arg(clip.deviceName);
    }
    if (transfers) {
        transfers->endJob(run->job, VelkTransferState::done, text);
        // A quiet pull is one step of a longer paste, so its finished job is taken off the list. A
        // failed one left above and stays there with its reason.
        if (quiet && !clip.move)
            transfers->dismissJob(run->job);
    }
    co_return pulled;
}

Task<StagedPaste> pasteStagedCopies(PeerClip clip, QString folder, RemotePasteOptions options) {
    const std::shared_ptr<StagedCopies> staged = clip.staged;
    // An answer without `taken` tells the caller to pull the items itself. A cut always goes that
    // way, as the originals must be removed too.
    if (!staged || clip.move)
        co_return StagedPaste{};
    qint64 total = 0;
    for (const RemoteEntry& entry : clip.entries)
        total += entry.directory ? 0 : entry.size;
    // Guarded, because the transfer list may be gone after any of the waits below.
    const QPointer<TransferCenter> transfers = options.transfers;
    auto stopped = std::make_shared<bool>(false);
    // What the paste waits for: the copies, or nothing as soon as the job is stopped, while the
    // copy for Files, which is not this paste's to stop, goes on for the file manager.
    toolkit::Completer<std::optional<QStringList>> waited;
    QString job;
    if (transfers)
        job = transfers->startJob(VelkTransferDirection::received, QStringLiteral("Copying from %1").arg(clip.deviceName),
                                  labelOf(clip), [stopped, waited]() mutable {
                                      *stopped = true;
                                      // Both copies of the completer share one answer: this ends
                                      // the wait at once, and what relayStaged brings later is
                                      // ignored.
                                      waited.complete(std::nullopt);
                                  }, total);
    // While the copy for Files still comes, this job follows it: the same bytes, fetched once.
    if (!staged->done.isCompleted()) {
        staged->onProgress = [transfers, job](qint64 got, qint64 of) {
            if (transfers)
                transfers->moveJob(job, got, of);
        };
    }
    // Detached, since it waits for the copy for Files, which may go on long after this paste was
    // stopped.
    startDetached(relayStaged(staged->done, waited), kPasteTag);
    const std::optional<QStringList> copies = co_await waited;
    // The job is about to end one way or another, so later progress of the copy for Files must not
    // move it.
    staged->onProgress = nullptr;
    // Asked before `copies`: a stop also answers with nothing, and read as a failed copy it would
    // make the caller fetch everything after all.
    if (*stopped) {
        if (transfers)
            transfers->endJob(job, VelkTransferState::stopped, kPasteStopped);
        co_return StagedPaste{.taken = true, .made = std::nullopt};
    }
    if (!copies) {
        // The copy for Files failed or a newer copy took over: the caller fetches the items.
        if (transfers) {
            transfers->endJob(job, VelkTransferState::stopped, QString());
            // Ended without text and dismissed, because the pull that follows shows a job of its
            // own.
            transfers->dismissJob(job);
        }
        co_return StagedPaste{};
    }
    QStringList made;
    std::optional<QString> failure;
    for (qsizetype i = 0; i < copies->size(); ++i) {
        // A stop is seen between items only: stopped during the second of three, the second is
        // finished, the third is not begun and the paste answers as stopped.
        if (*stopped) {
            failure = kPasteStopped;
            break;
        }
        const QString copy = copies->at(i);
        // Copies are matched to entries by index; one beyond the entries is treated as a file.
        const bool directory = i < clip.entries.size() && clip.entries.at(i).directory;
        try {
            auto copying = [folder, copy, directory] { return copyUnderPulledName(copy, folder, directory); };
            made.append(co_await inWorker(std::move(copying)));
        } catch (...) {
            LoggingService::info(QStringLiteral("A paste of copies for Files failed: ") +
                                     LogError(std::current_exception()).text,
                                 kPasteTag);
            failure = peerErrorText(std::current_exception());
            break;
        }
    }
    if (failure) {
        if (transfers)
            transfers->endJob(job, VelkTransferState::stopped, *failure, !*stopped);
        // `taken` without `made` means the paste is over: the caller must not pull the items
        // again.
        co_return StagedPaste{.taken = true, .made = std::nullopt};
    }
    if (transfers) {
        // Copies that were ready before the paste never reported progress, so the job is filled up
        // here.
        transfers->moveJob(job, total, total);
        transfers->endJob(job, VelkTransferState::done, QStringLiteral("Copied from %1").arg(clip.deviceName));
    }
    co_return StagedPaste{.taken = true, .made = made};
}

Task<bool> pasteIntoDevice(RemotePeerFiles files, RemoteClip clip, QString path, QString target, bool move,
                           RemotePasteOptions options) {
    // The reference is to the coroutine's own parameter, which stays in its frame across every
    // wait.
    const auto toast = [&options](const QString& text, RemoteTone tone) {
        if (options.toast)
            options.toast(text, tone);
    };
    // Same device: it moves or copies the items itself and no bytes pass through this computer. A
    // refused change throws out of here: items before it stay changed, and a cut keeps its clip
    // because clearIfHeld is not reached.
    if (clip.device && clip.device->client == files.client()) {
        const PeerClip items = *clip.device;
        const bool doMove = items.move || move;
        const QString action = doMove ? QStringLiteral("move") : QStringLiteral("copy");
        for (const RemoteEntry& entry : items.entries) {
            QJsonObject body{{QStringLiteral("path"), entry.path}, {QStringLiteral("destination"), path}};
            co_await files.change(action, body);
        }
        if (doMove)
            clearIfHeld(options.slot, items);
        // Both values go in with one arg() call, so a "%2" inside a file name is left as it is.
        toast((doMove ? QStringLiteral("Moved %1 to %2") : QStringLiteral("Copied %1 to %2")).arg(labelOf(items), target),
              RemoteTone::success);
        co_return true;
    }
    // Another device: the items are pulled into a private folder here and uploaded from it.
    if (clip.device) {
        const PeerClip items = *clip.device;
        const QString folder = co_await makeTempFolder(options.tempRoot);
        bool ok = false;
        try {
            PeerClip copy = items;
            // Left as a move, the pull would remove the originals before the upload to the second
            // device has worked.
            copy.move = false;
            const std::optional<QStringList> pulled = co_await pullPeerClip(copy, folder, true, options);
            if (pulled) {
                ok = co_await files.uploadAll(*pulled, path, target);
                if (ok && items.move) {
                    for (const RemoteEntry& entry : items.entries) {
                        try {
                            QJsonObject body{{QStringLiteral("path"), entry.path}, {QStringLiteral("moved"), true}};
                            co_await remoteAction(items.client, QStringLiteral("trash"), body);
                        } catch (...) {
                            // The copy has arrived, so an original that stays is only logged; the
                            // paste still counts as done and the clip is let go of.
                            LoggingService::info(QStringLiteral("A moved item stays on its device: ") +
                                                     LogError(std::current_exception()).text,
                                                 kPasteTag);
                        }
                    }
                    clearIfHeld(options.slot, items);
                }
            }
        } catch (...) {
            LoggingService::info(QStringLiteral("A paste between devices failed: ") +
                                     LogError(std::current_exception()).text,
                                 kPasteTag);
        }
        // Runs after success and failure alike, and only once uploadAll has been waited for, since
        // that reads from this folder. Failures on this route end as false, not as an exception.
        co_await dropFolder(folder);
        co_return ok;
    }
    if (!clip.paths.isEmpty()) {
        const bool ok = co_await files.uploadAll(clip.paths, path, target);
        co_return ok;
    }
    // A picture or text copied on this computer goes as files written into a folder of its own.
    if (!options.copyClipboardInto) {
        toast(QStringLiteral("Nothing to paste. Copy files first."), RemoteTone::warning);
        co_return false;
    }
    const QString folder = co_await makeTempFolder(options.tempRoot);
    bool ok = false;
    // A handler cannot co_await, so the failure is kept, the folder is removed first and the
    // exception is thrown on afterwards.
    std::exception_ptr failure;
    try {
        const QStringList written = co_await options.copyClipboardInto(folder);
        if (written.isEmpty())
            toast(QStringLiteral("Nothing to paste. Copy files first."), RemoteTone::warning);
        else
            ok = co_await files.uploadAll(written, path, target);
    } catch (const ClipboardReadError& error) {
        const QString reason = QString::fromUtf8(error.what());
        LoggingService::info(QStringLiteral("What was copied could not be read: ") + reason, kPasteTag);
        // A clipboard that could not be read is told to the user here and answers false; any other
        // failure is passed on to the caller.
        toast(reason.isEmpty() ? QStringLiteral("Could not read what was copied") : reason, RemoteTone::danger);
    } catch (...) {
        LoggingService::info(QStringLiteral("What was copied could not be pasted: ") +
                                 LogError(std::current_exception()).text,
                             kPasteTag);
        failure = std::current_exception();
    }
    co_await dropFolder(folder);
    if (failure)
        std::rethrow_exception(failure);
    co_return ok;
}

} // namespace parvolan
