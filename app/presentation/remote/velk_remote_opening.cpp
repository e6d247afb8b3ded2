/*
 * Opens a device's file by getting a stream or a private copy in a detached coroutine, then emits
 * a signal with the path and the file's origin. The page may go while the coroutine waits, so it
 * holds the page through a QPointer and gives back what it fetched when nobody is left to take it.
 * Copies counts the saves reading from each private folder and is shared with those saves, so a
 * folder let go by the viewer or the page is deleted only after its last save.
 */
#include "app/presentation/remote/velk_remote_opening.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/free_file_name.h"
#include "app/services/files/local_files_service.h"
#include "app/services/remote_files/remote_download_folder.h"
#include "app/core/fs/config_service.h"
#include "app/core/log/logging_service.h"
#include "app/services/remote_files/remote_error_text.h"
#include "app/services/transfers/private_temp.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>

namespace parvolan {

namespace {

const QString kOpeningTag = QStringLiteral("VelkRemoteOpening");

// Removes a private copy's folder off the interface thread; the folder is ours alone.
void removeFolderNow(const QString& folder) {
    // The path is a parameter rather than a capture: a coroutine keeps its parameters in its own
    // frame, while captures go with the lambda object when this function returns.
    auto removing = [](QString gone) -> Task<void> {
        auto work = [gone] { QDir(gone).removeRecursively(); };
        co_await inWorker(std::move(work));
    };
    startDetached(removing(folder), kOpeningTag);
}


// Copies `copy` to a free name in `folder` through "<target>.part", so nothing half-written
// ever carries the name. Answers whether it worked.
bool saveWhole(const QString& copy, const QString& folder) {
    try {
        const QString target = freeFileInNow(folder, paths::lastStep(copy));
        const QString part = target + QStringLiteral(".part");
        // QFile's copy and rename both refuse a name that is taken, so a target that appeared
        // after the free name was picked makes the save fail instead of being overwritten.
        if (QFile::copy(copy, part) && QFile::rename(part, target))
            return true;
        QFile::remove(part);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("A viewer copy could not be saved"), kOpeningTag, e);
    }
    return false;
}

} // namespace

// The private copies' folders that saves are still reading from, and those let go meanwhile:
// such a folder goes when its last save has ended.
struct VelkRemoteOpening::Copies {
    QHash<QString, int> reading;
    QSet<QString> letGo;

    // Deletes the folder at once, or notes it for doneReading while a save still reads it. Nothing
    // here locks, so the calls must all come from one thread.
    void remove(const QString& folder) {
        if (folder.isEmpty())
            return;
        if (reading.value(folder) > 0)
            letGo.insert(folder);
        else
            removeFolderNow(folder);
    }
    void read(const QString& folder) { ++reading[folder]; }
    void doneReading(const QString& folder) {
        // With two saves from one folder the first to end takes the count from 2 to 1 and leaves;
        // the second reaches 0, drops the entry and deletes the folder if it was let go meanwhile.
        // Each call needs a read before it.
        if (--reading[folder] > 0)
            return;
        reading.remove(folder);
        if (letGo.remove(folder))
            removeFolderNow(folder);
    }
};

void VelkRemoteOpening::saveCopy(const QString& copy, const QString& folder) {
    if (copy.isEmpty() || folder.isEmpty())
        return;
    // Remembered before the save starts, so the folder stays remembered even when the save fails.
    const QString label = RemoteDownloadFolder::remember(RemoteContext::current().settings, folder, ConfigService::basePath());
    auto saving = [](std::shared_ptr<Copies> copies, QString copy, QString folder, QString label) -> Task<void> {
        const QString from = paths::parentOf(copy);
        // Counted before the first wait, so a folder let go during the save is found in use. The
        // shared pointer keeps the counts alive after the page.
        copies->read(from);
        bool saved = false;
        try {
            auto work = [copy, folder] { return saveWhole(copy, folder); };
            saved = co_await inWorker(std::move(work));
        } catch (const std::exception& e) {
            LoggingService::warning(QStringLiteral("A viewer copy could not be saved"), kOpeningTag, e);
        } catch (...) {
            LoggingService::warning(QStringLiteral("A viewer copy could not be saved"), kOpeningTag,
                                    QStringLiteral("unknown error"));
        }
        // Both catches above swallow their exception so that this line is reached after a failure
        // too; a count left standing would keep the folder for good.
        copies->doneReading(from);
        if (saved)
            VelkToasts::showInRun(QStringLiteral("Saved to ") + label, VelkToasts::Tone::Success);
        else
            VelkToasts::showInRun(QStringLiteral("Could not save it on this computer"), VelkToasts::Tone::Danger);
    };
    startDetached(saving(m_copies, copy, folder, label), kOpeningTag);
}

VelkRemoteOpening::VelkRemoteOpening(QObject* parent)
    : QObject(parent)
    , m_copies(std::make_shared<Copies>()) {}

QVariantMap VelkRemoteOpening::originOf(const RemotePeerFiles& files, const RemoteEntry& entry) {
    QVariantMap origin{{QStringLiteral("device"), files.deviceName().value_or(QStringLiteral("Paired phone"))},
                       {QStringLiteral("path"), entry.path},
                       {QStringLiteral("size"), entry.size}};
    // Without a valid time the key is left out, so the viewer can tell an unknown time from a real
    // one.
    if (entry.modified.isValid())
        origin.insert(QStringLiteral("modifiedMs"), entry.modified.toMSecsSinceEpoch());
    return origin;
}

VelkRemoteOpening::~VelkRemoteOpening() {
    if (m_stream)
        m_stream->release();
    // The folder goes now, or with the last save still reading it; with no copy on show the name
    // is empty and nothing happens.
    m_copies->remove(m_viewedCopy);
}


void VelkRemoteOpening::open(const RemotePeerFiles& files, const RemoteEntry& entry) {
    // A video is shown from a private copy too when the context has no stream service.
    if (FileKinds::kind(entry.path) == FileKind::video && RemoteContext::current().streams)
        stream(files, entry);
    else
        copy(files, entry);
}

void VelkRemoteOpening::keepViewedCopy(const QString& folder) {
    // The new folder is stored and the one before it is handed to remove, which ignores the empty
    // name of the first call.
    m_copies->remove(std::exchange(m_viewedCopy, folder));
}

void VelkRemoteOpening::copy(const RemotePeerFiles& files, const RemoteEntry& entry) {
    auto opening = [](QPointer<VelkRemoteOpening> self, RemotePeerFiles files, RemoteEntry entry) -> Task<void> {
        auto making = [] {
            QTemporaryDir dir(QDir(PrivateTemp::cacheFolder()).filePath(QStringLiteral("peer-preview-XXXXXX")));
            // The QTemporaryDir ends with this lambda and would take the folder along before the
            // copy is written. From here on each way out must delete the folder or hand it to
            // keepViewedCopy.
            dir.setAutoRemove(false);
            return dir.isValid() ? dir.path() : QString();
        };
        const QString folder = co_await inWorker(std::move(making));
        if (folder.isEmpty())
            co_return;
        const QString copy = QDir(folder).filePath(LocalFilesService::validName(paths::lastStep(entry.path)));
        try {
            co_await files.previewCopy(entry.path, copy);
        } catch (...) {
            if (self)
                VelkToasts::showInRun(remoteErrorText(std::current_exception()), VelkToasts::Tone::Danger);
            // Deleted whether or not the page is still there, since only this coroutine knows the
            // folder so far.
            removeFolderNow(folder);
            co_return;
        }
        if (!self) {
            removeFolderNow(folder);
            co_return;
        }
        self->keepViewedCopy(folder);
        emit self->copyOpened(copy, originOf(files, entry));
    };
    startDetached(opening(QPointer<VelkRemoteOpening>(this), files, entry), kOpeningTag);
}

void VelkRemoteOpening::stream(const RemotePeerFiles& files, const RemoteEntry& entry) {
    auto opening = [](QPointer<VelkRemoteOpening> self, Task<PeerStream> open, QVariantMap origin) -> Task<void> {
        std::optional<PeerStream> stream;
        try {
            stream = co_await std::move(open);
        } catch (...) {
            if (self)
                VelkToasts::showInRun(remoteErrorText(std::current_exception()), VelkToasts::Tone::Danger);
            co_return;
        }
        if (!self) {
            stream->release();
            co_return;
        }
        // The earlier hold is given up only once the new stream is open, so a failed opening
        // leaves the stream on show as it was.
        if (self->m_stream)
            self->m_stream->release();
        self->m_stream = stream;
        emit self->streamOpened(stream->path(), origin);
    };
    const RemoteStreamEntry wanted{.path = entry.path, .name = paths::lastStep(entry.path), .size = entry.size};
    Task<PeerStream> open = RemoteContext::current().streams->open(files.streamDevice(), wanted);
    // The origin is worked out here, so the coroutine needs neither the files nor the entry after
    // its wait.
    startDetached(opening(QPointer<VelkRemoteOpening>(this), std::move(open), originOf(files, entry)), kOpeningTag);
}

} // namespace parvolan
