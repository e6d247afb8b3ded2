// The older single-request upload: a form whose file parts are streamed to disk as they arrive,
// each under a free name. A "path" part that comes after files moves them into that folder.

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_multipart.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_uploads_feature.h"
#include "app/services/files/disk_room.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kWebFormUploadTag = QStringLiteral("FileServerService");
// Passed to readAll for a "path" part; when that gives no value, the form is refused with 400.
constexpr qsizetype kFieldLimit = 4096;

// `path` is where the file lies on disk, `name` the cleaned name from the form. Both are kept
// because the reserved name can differ from the wanted one, and a later move has to look for a
// free name starting from the wanted one.
struct WrittenFile {
    QString path;
    QString name;
};

// A refusal answered as plain text; files written earlier for a later "path" are removed first
// when `dropEarly` says so.
struct FormRefusal {
    int status;
    QByteArray text;
    bool dropEarly;
};

// An empty path is ignored, so cleanup code can pass `writing` even when no file is under way.
void removeQuietly(const QString& path) {
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

// Whether the name just reserved at `path` may stay; when it may not, it is removed: the
// check refuses some names by throwing, and a refused upload leaves no file behind.
bool isValidReserved(const QString& path) {
    // Armed before the check, because the check may throw: a throw and a false result both leave
    // through this guard, and only a valid path dismisses it.
    auto removeUnlessValid = qScopeGuard([&path] { removeQuietly(path); });
    const bool valid = SecurityUtils::validateAndSanitizePath(path, ConfigService::basePath()).has_value();
    if (valid)
        removeUnlessValid.dismiss();
    return valid;
}

// Moves an uploaded file into `folder` under a free name; copies when a rename cannot (another
// file system), and leaves nothing behind at the new name when that fails.
QString moveUploadInto(const QString& from, const QString& folder, const QString& name) {
    const QString target = reserveUploadName(folder, name);
    if (!isValidReserved(target))
        throw SecurityException(QStringLiteral("Invalid upload path"));
    // The target is the empty file reserved just now for this move: replacing it loses nothing.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0)
        return target;
    // Reached after any failed rename. The source is still whole at this point, and the reserved
    // target is overwritten in place.
    QFile source(from);
    QFile copy(target);
    bool copied = source.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Copies at most 1 MiB at a time, so a 2.5 MiB file takes three rounds. An empty piece before
    // the end means a read error; counting it as failure also keeps the loop from spinning
    // forever.
    while (copied && !source.atEnd()) {
        const QByteArray piece = source.read(1024 * 1024);
        copied = !piece.isEmpty() && copy.write(piece) == piece.size();
    }
    // flush hands Qt's buffer to the system and fsync pushes it to the disk. Both come before the
    // source is removed, so a crash in between cannot cost the only good copy.
    copied = copied && copy.flush() && ::fsync(copy.handle()) == 0;
    copy.close();
    // The source is removed only when the copy succeeded, as the first test short-circuits. If the
    // removal itself fails, the copy is dropped instead, so the upload never exists twice.
    if (!copied || !QFile::remove(from)) {
        removeQuietly(target);
        throw FileSystemException(QStringLiteral("Could not move the upload"), target);
    }
    return target;
}

// `root` is empty when the path check refuses the folder; `exists` is true only for an accepted
// path that is a directory. Callers use the two to tell an invalid destination from a missing one.
struct Destination {
    std::optional<QString> root;
    bool exists = false;
};

Task<Destination> destinationOf(QString asked) {
    // Checks the path and looks at the disk in a worker, with the text captured by value. An
    // exception from the path check comes out of the co_await in the caller.
    std::function<Destination()> work = [asked] {
        Destination out;
        out.root = SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
        out.exists = out.root && QFileInfo(*out.root).isDir();
        return out;
    };
    Destination found = co_await inWorker(std::move(work));
    co_return found;
}

// The free-space reader used when the feature was given none. A folder whose storage cannot be
// determined gives no value rather than a free space of zero.
Task<std::optional<QVariantMap>> fileSystemRoom(QString folder) {
    auto asking = inWorker([folder] {
        const QStorageInfo storage(folder);
        return storage.isValid() ? std::optional<QVariantMap>(QVariantMap{{QStringLiteral("freeBytes"), storage.bytesAvailable()}})
                                 : std::nullopt;
    });
    co_return co_await std::move(asking);
}

// The file part's content streamed into a file reserved under a free name in `root`. Without an
// announced length (`room` set), the disk's free space is checked as it goes, so the upload
// stops before the disk fills.
Task<qint64> receiveInto(WebMultipartReader& reader, std::shared_ptr<QFile> file, QString root,
                         WebUploadsFeature::FolderRoom room) {
    qint64 size = 0;
    std::optional<DiskRoomAsItComes> watch;
    // With an empty `room` there is no watch, and the check made before the file was reserved is
    // the only one.
    if (room)
        watch.emplace(root, [room, root]() { return room(root); });
    while (true) {
        std::optional<QByteArray> piece = co_await reader.readPiece();
        if (!piece)
            break;
        // Counted before the write, so the watch sees the total including the piece in hand: two
        // pieces of 1000 bytes are reported as 1000, then 2000. If the watch throws, that piece is
        // not written.
        size += piece->size();
        if (watch)
            co_await watch->arrived(size);
        const QByteArray bytes = std::move(*piece);
        // Each write is awaited before the next piece is read. This keeps the bytes in order and
        // lets a slow disk hold back the reading instead of filling memory.
        auto writing = inWorker([file, bytes] {
            if (file->write(bytes) != bytes.size())
                throw FileSystemException(QStringLiteral("Could not write the upload"), file->fileName(), file->error());
        });
        co_await std::move(writing);
    }
    auto closing = inWorker([file] {
        // The data must reach the disk before the upload counts as received. The file is closed
        // whether or not that worked, and a failure is thrown only afterwards.
        const bool flushed = file->flush() && ::fsync(file->handle()) == 0;
        file->close();
        if (!flushed)
            throw FileSystemException(QStringLiteral("Could not write the upload"), file->fileName(), errno);
    });
    co_await std::move(closing);
    co_return size;
}

} // namespace

// Handles the parts in the order they arrive. Problems inside the loop are only noted in `refusal`
// or `failure` and answered after the try block, since C++ does not allow co_await in a catch
// handler; this also gives the cleanup one place to run before the reply.
Task<void> WebUploadsFeature::formUpload(WebCall call) {
    LoggingService::info(QStringLiteral("Handling file upload"), kWebFormUploadTag);
    http::Response& response = *call.response;
    const std::optional<QByteArray> boundary = WebMultipartReader::boundaryOf(call.request->header("content-type"));
    if (!boundary) {
        co_await sendWebText(response, 400, "Expected multipart/form-data");
        co_return;
    }
    // A missing or unreadable header gives 0, which stands for an unannounced length from here on.
    const qint64 announced = call.request->header("content-length").toLongLong();
    // The folder for the next file part: the storage root until a "path" part or a stored file
    // changes it.
    QString destination = ConfigService::basePath();
    bool pathSeen = false;
    // Set only when the first "path" part comes after files; those files are then moved there once
    // the whole form has been read.
    std::optional<QString> laterPath;
    // Files finished before any "path" part was seen. Only these are moved to a later folder or
    // deleted when the request fails; files stored after a "path" part are not listed here.
    QList<WrittenFile> early;
    std::optional<WrittenFile> last;
    qint64 lastSize = 0;
    QString writing; // the file under way, removed when the request fails
    std::optional<FormRefusal> refusal;
    int failure = 0;
    QString failureText;
    try {
        WebMultipartReader reader(*call.request, *boundary);
        while (!refusal) {
            const std::optional<WebFormPart> part = co_await reader.nextPart();
            if (!part)
                break;
            if (part->name == u"path") {
                const std::optional<QByteArray> value = co_await reader.readAll(kFieldLimit);
                QStringDecoder utf8(QStringDecoder::Utf8);
                // A value that could not be read and one that is not valid UTF-8 are refused
                // alike, so a garbled folder name is never used.
                const QString text = value ? QString(utf8(*value)) : QString();
                if (!value || utf8.hasError()) {
                    refusal = FormRefusal{400, "Invalid upload destination", true};
                    break;
                }
                destination = text;
                // Only the first "path" part can move earlier files. With the parts file a, path
                // X, path Y, file b, the file a is moved to X while b is written straight into Y.
                if (!pathSeen && !early.isEmpty())
                    laterPath = text;
                pathSeen = true;
                continue;
            }
            if (part->name != u"file")
                continue;
            // Files stored by earlier parts stay, since this refusal does not set `dropEarly`.
            if (!part->fileName || part->fileName->isEmpty()) {
                refusal = FormRefusal{400, "No filename provided", false};
                break;
            }
            // Resolved anew for each file, because a "path" part may have changed the destination
            // since the last one.
            const Destination target = co_await destinationOf(destination);
            const QString name = webUploadFileName(*part->fileName);
            if (!target.root || name.isEmpty()) {
                refusal = FormRefusal{400, "Invalid upload destination", false};
                break;
            }
            const QString root = *target.root;
            if (!target.exists) {
                refusal = FormRefusal{400, "Upload directory does not exist: " + root.toUtf8(), false};
                break;
            }
            const FolderRoom room = m_room ? m_room : FolderRoom(&fileSystemRoom);
            DiskRoom::StorageReader readRoom = [room, root]() { return room(root); };
            // The announced length covers the whole request, form framing included, so it is an
            // upper bound for this file. Negative values count as 0. Asking before a name is
            // reserved means a 507 here leaves no empty file.
            auto checking = DiskRoom::problem(root, std::max<qint64>(announced, 0), std::move(readRoom));
            const std::optional<QString> problem = co_await std::move(checking);
            if (problem) {
                refusal = FormRefusal{507, problem->toUtf8(), true};
                break;
            }
            // Reserving, checking and opening run as one job. `writing` is not set yet, so the job
            // itself has to remove the reserved file when the open fails.
            auto reserving = inWorker([root, name] {
                const QString path = reserveUploadName(root, name);
                if (!isValidReserved(path))
                    throw SecurityException(QStringLiteral("Invalid upload path"));
                auto file = std::make_shared<QFile>(path);
                if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    removeQuietly(path);
                    throw FileSystemException(QStringLiteral("Could not write the upload"), path, file->error());
                }
                return file;
            });
            const std::shared_ptr<QFile> file = co_await std::move(reserving);
            // From here until it is cleared, a failure removes this partly written file.
            writing = file->fileName();
            // An announced length was already checked in full above; without one, receiveInto gets
            // the reader and checks as the bytes arrive.
            const FolderRoom asGoes = announced > 0 ? FolderRoom() : room;
            const qint64 size = co_await receiveInto(reader, file, root, asGoes);
            const WrittenFile written{writing, name};
            // The file is complete, so a failure in a later part must not delete it as a
            // half-written one.
            writing.clear();
            if (!pathSeen)
                early.append(written);
            // Keeps the checked folder, so further files without a new "path" part land beside
            // this one.
            destination = root;
            last = written;
            lastSize = size;
        }
    } catch (const SecurityException& e) {
        LoggingService::warning(QStringLiteral("Upload path rejected: ") + e.message(), kWebFormUploadTag);
        failure = 403;
    } catch (const NoDiskRoom& e) {
        LoggingService::warning(QStringLiteral("Upload stopped: the disk is nearly full"), kWebFormUploadTag);
        // Turned into a refusal, so a disk that fills midway is cleaned up and answered with 507
        // like one found full beforehand.
        refusal = FormRefusal{507, QByteArray(e.what()), true};
    } catch (const http::ConnectionClosed&) {
        // Nobody is left to answer, so the files are removed here and the exception passes on; the
        // cleanup after the try block is not reached.
        removeQuietly(writing);
        for (const WrittenFile& file : early)
            removeQuietly(file.path);
        throw;
    } catch (const http::MalformedBody&) {
        // The server answers a body it cannot read; none of it is kept.
        removeQuietly(writing);
        for (const WrittenFile& file : early)
            removeQuietly(file.path);
        throw;
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error handling file upload"), kWebFormUploadTag, e);
        failure = 500;
        failureText = QString::fromUtf8(e.what());
    }
    // Covers each failure, but only those refusals that ask for it.
    if (failure != 0 || (refusal && refusal->dropEarly)) {
        removeQuietly(writing);
        for (const WrittenFile& file : early)
            removeQuietly(file.path);
        early.clear();
    }
    if (failure == 403) {
        co_await sendWebText(response, 403, "Invalid upload path");
        co_return;
    }
    if (failure == 500) {
        const QJsonObject failed{{QStringLiteral("success"), false},
                                 {QStringLiteral("error"), QStringLiteral("Upload failed: ") + failureText}};
        co_await sendWebJson(response, 500, failed);
        co_return;
    }
    if (refusal) {
        co_await sendWebText(response, refusal->status, refusal->text);
        co_return;
    }
    // Reached by a form that had no file part, for example one with only a "path".
    if (!last) {
        co_await sendWebText(response, 400, "No file data received");
        co_return;
    }
    QString finalPath = last->path;
    QString finalFolder = QFileInfo(last->path).path();
    if (laterPath) {
        // The later folder is checked only now, after the files were received, so a refusal has to
        // remove them.
        const Destination later = co_await destinationOf(*laterPath);
        if (!later.root || !later.exists) {
            for (const WrittenFile& file : early)
                removeQuietly(file.path);
            co_await sendWebText(response, 400, "Upload directory does not exist: " + laterPath->toUtf8());
            co_return;
        }
        const QString folder = *later.root;
        const QList<WrittenFile> moving = early;
        auto movingWork = [moving, folder] {
            QString moved;
            // A file already in the right folder keeps its path; moving it would reserve a second
            // name beside itself.
            for (const WrittenFile& file : moving)
                moved = QFileInfo(file.path).path() == folder ? file.path : moveUploadInto(file.path, folder, file.name);
            return moved;
        };
        QString moved;
        try {
            moved = co_await inWorker(std::move(movingWork));
        } catch (const std::exception& e) {
            LoggingService::error(QStringLiteral("Error handling file upload"), kWebFormUploadTag, e);
            failureText = QString::fromUtf8(e.what());
        }
        if (!failureText.isEmpty()) {
            const QJsonObject failed{{QStringLiteral("success"), false},
                                     {QStringLiteral("error"), QStringLiteral("Upload failed: ") + failureText}};
            co_await sendWebJson(response, 500, failed);
            co_return;
        }
        finalPath = moved;
        finalFolder = folder;
    }
    // Told only after the files are in their final place, and only if a listener was set.
    if (m_changed)
        m_changed();
    LoggingService::info(QStringLiteral("Successfully uploaded: %1 (%2 bytes) to %3")
                             .arg(last->name)
                             .arg(lastSize)
                             .arg(finalFolder),
                         kWebFormUploadTag);
    // "filename" is the wanted name, while "path" ends in the name really used, which differs when
    // the wanted one was taken.
    const QJsonObject done{{QStringLiteral("success"), true},
                           {QStringLiteral("filename"), last->name},
                           {QStringLiteral("size"), lastSize},
                           {QStringLiteral("path"), finalPath}};
    co_await sendWebJson(response, 200, done);
}

} // namespace parvolan
