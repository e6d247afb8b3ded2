// The two relayed routes that move a file's bytes: a device's file streamed to the browser as it
// arrives, and a browser's upload staged once on this computer's disk and sent on to the device.

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/relay/web_relay_api.h"
#include "app/services/file_server/relay/web_relay_failures.h"
#include "app/services/file_server/relay/web_relay_reads.h"
#include "app/services/file_server/relay/web_relayed.h"
#include "app/services/file_server/web_files_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"
#include "app/services/files/disk_room.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kWebRelayTransfersTag = QStringLiteral("WebRelayApi");

// The range a browser asked for, before the device says how long the file is.
struct AskedRange {
    // False means the whole file and a 200; the defaults below then describe a read from byte 0
    // with no end.
    bool ranged = false;
    bool suffix = false;
    qint64 first = 0;
    // Inclusive, as in the header; empty for an open end such as "bytes=500-".
    std::optional<qint64> last;
    // Used only with `suffix`: "bytes=-500" gives 500, the count of bytes wanted from the end.
    qint64 suffixLength = 0;
};

// Nothing when the header cannot be served (416).
std::optional<AskedRange> askedRange(const QByteArray& header, bool download) {
    // A download ignores any Range header and gets the whole file.
    if (download)
        return AskedRange{};
    // One range only: "bytes=0-1,5-6" does not match and is answered as unsatisfiable.
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QString text = QString::fromLatin1(header).trimmed();
    if (text.isEmpty())
        return AskedRange{};
    const QRegularExpressionMatch match = pattern.match(text);
    // "bytes=-" fits the pattern but names no byte, so it is refused as well.
    if (!match.hasMatch() || (match.capturedLength(1) == 0 && match.capturedLength(2) == 0))
        return std::nullopt;
    AskedRange range;
    range.ranged = true;
    bool fits = true;
    if (match.capturedLength(1) == 0) {
        range.suffix = true;
        range.suffixLength = match.captured(2).toLongLong(&fits);
        // The pattern admits digits of any length, so a number too large for qint64 is caught here
        // through `fits`. A tail of zero bytes has nothing to send.
        if (!fits || range.suffixLength == 0)
            return std::nullopt;
        return range;
    }
    range.first = match.captured(1).toLongLong(&fits);
    if (!fits)
        return std::nullopt;
    if (match.capturedLength(2) > 0) {
        range.last = match.captured(2).toLongLong(&fits);
        // "bytes=5-5" is one byte and passes; "bytes=5-4" is refused.
        if (!fits || *range.last < range.first)
            return std::nullopt;
    }
    return range;
}

Task<void> unsatisfiable(http::Response& response) {
    response.setStatus(416);
    co_await response.end();
}

// Deletes a staging folder and what it holds; nothing inside is followed.
void removeStaging(const QString& folder) {
    // The link test keeps removeRecursively from working through a link put in the folder's place.
    if (!folder.isEmpty() && !QFileInfo(folder).isSymLink())
        QDir(folder).removeRecursively();
}

// A staged upload on disk. `fd` is -1 whenever there is nothing left to close, which is how the
// cleanup in WebRelayApi::upload knows whether the descriptor is still its to close.
struct Staging {
    QString folder;
    QString file;
    int fd = -1;
};

// Makes a fresh folder under `root` and an empty file in it, open for writing. The folder is
// unique, so the file can bear the browser's own name without clashing with another upload. It
// either returns both or throws after removing the folder.
Staging openStaging(const QString& root, const QString& name) {
    QDir().mkpath(root);
    // mkdtemp writes the chosen name over the X's in this buffer, which is why it is a mutable
    // copy and is decoded again below.
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/parvolan-relay-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw FileSystemException(QStringLiteral("Could not stage the upload"), root, errno);
    Staging staging;
    staging.folder = QFile::decodeName(pattern);
    staging.file = staging.folder + u'/' + name;
    // O_EXCL insists on creating the file, and mode 0600 keeps it to this user.
    staging.fd = ::open(QFile::encodeName(staging.file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (staging.fd < 0) {
        // Saved first, because removing the folder can change errno.
        const int error = errno;
        removeStaging(staging.folder);
        throw FileSystemException(QStringLiteral("Could not stage the upload"), staging.file, error);
    }
    return staging;
}

// Writes the request's body into the staged file and closes it. If writing throws, `staging.fd` is
// still set and the caller closes it.
Task<void> stageBody(http::Request& request, Staging& staging, std::optional<DiskRoomAsItComes> room,
                     std::chrono::milliseconds silence) {
    WebBodyFile into{staging.fd, staging.file, QStringLiteral("Could not stage the upload"), std::move(room)};
    co_await writeWebBody(request, into, silence);
    auto close = [fd = staging.fd, path = staging.file] {
        // A close can report a write error that came late, so its result decides whether the
        // staged copy counts as complete.
        if (::close(fd) != 0)
            throw FileSystemException(QStringLiteral("Could not stage the upload"), path, errno);
    };
    // Given up before the close is awaited: a descriptor must not be closed twice, even when close
    // fails, as its number may already belong to another file.
    staging.fd = -1;
    co_await inWorker(std::move(close));
}

} // namespace

Task<void> WebRelayApi::file(std::shared_ptr<Relayed> relayed) {
    http::Request& request = *relayed->call.request;
    http::Response& response = *relayed->call.response;
    const std::shared_ptr<SecurePeerClient> client = relayed->client;
    const QString path = relayedPath(request.query(), false);
    const bool download = request.query().queryItemValue(QStringLiteral("download"), QUrl::FullyDecoded) == u"1";
    // Only the header's form is judged here; whether the range lies inside the file shows when it
    // is opened.
    const std::optional<AskedRange> asked = askedRange(request.header("range"), download);
    if (!asked) {
        co_await unsatisfiable(response);
        co_return;
    }
    qint64 first = asked->first;
    std::optional<qint64> last = asked->last;
    if (asked->suffix) {
        // The file's length decides where a tail starts: one byte is asked for, and the stream
        // is dropped unread.
        qint64 total = 0;
        {
            // The end is inclusive, so 0 to 0 is a single byte.
            const std::optional<qint64> one = 0;
            const RemoteRangeReply probe = co_await openRemoteRange(client, path, 0, one);
            total = probe.total;
        }
        // With 1000 bytes, "bytes=-200" starts at 800 and runs to the end; "bytes=-5000" asks for
        // more than there is and starts at 0.
        first = asked->suffixLength >= total ? 0 : total - asked->suffixLength;
        last = std::nullopt;
    }
    // Stays empty when the range lies outside the file, told either by a 416 from the device or by
    // std::out_of_range. The answer is sent after the try block, since a catch handler cannot
    // co_await.
    std::optional<RemoteRangeReply> opened;
    try {
        opened = co_await openRemoteRange(client, path, first, last);
    } catch (const PeerRequestException& e) {
        // Other refusals of the device go on to the caller's error handling.
        if (e.status() != 416)
            throw;
    } catch (const std::out_of_range&) {
    }
    if (!opened) {
        co_await unsatisfiable(response);
        co_return;
    }
    const QString name = QFileInfo(path).fileName();
    const QString suffix = QFileInfo(name).suffix();
    const QByteArray type =
        webMimeType(name, suffix.isEmpty() ? QString() : u'.' + suffix.toLower()).toUtf8();
    response.setHeader("Content-Type", type);
    // Both ends are inclusive: 0 to 99 is 100 bytes. The numbers come from the opened range, not
    // from the request, which may have left the end open.
    response.setHeader("Content-Length", QByteArray::number(opened->last - opened->first + 1));
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Cache-Control", "no-store");
    // For bytes 800 to 999 of 1000 this reads "bytes 800-999/1000".
    if (asked->ranged)
        response.setHeader("Content-Range", "bytes " + QByteArray::number(opened->first) + '-' +
                                                QByteArray::number(opened->last) + '/' +
                                                QByteArray::number(opened->total));
    if (download)
        response.setHeader("Content-Disposition", contentDisposition("attachment", name));
    for (const auto& [header, value] : userFileHeaders(type))
        response.setHeader(header, value);
    response.setStatus(asked->ranged ? 206 : 200);
    // A browser whose access is taken back loses its reads with it.
    const std::shared_ptr<void> running =
        WebRelayReads::add(relayed->reads, relayed->call.owner, opened->stop);
    // Pulled one piece at a time, each written before the next is asked for: the range holds
    // only its window ahead, so the device's stream waits while the browser is slow to read,
    // and it ends when the browser goes away.
    for (;;) {
        const std::optional<QByteArray> piece = co_await opened->next();
        // An empty optional marks the end of the range.
        if (!piece)
            break;
        co_await response.write(*piece);
    }
    co_await response.end();
}

Task<void> WebRelayApi::upload(std::shared_ptr<Relayed> relayed) {
    http::Request& request = *relayed->call.request;
    const std::shared_ptr<SecurePeerClient> client = relayed->client;
    const QUrlQuery& query = request.query();
    const QString folder = relayedPath(query, true);
    const QString name =
        LocalFilesService::validName(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded));
    // `known` is false when the header is missing or is not a number. The length then counts as 0
    // in the room checks made up front, and the body is watched while it arrives instead.
    bool known = false;
    const qint64 declared = request.header("content-length").toLongLong(&known);
    const qint64 length = known && declared > 0 ? declared : 0;

    // Only the listing's success matters: a folder that cannot be listed ends the upload here,
    // before any of the body is staged.
    const QList<RemoteEntry> probe = co_await remoteList(client, folder);
    Q_UNUSED(probe);
    // Room is needed twice, on the device for the file and on this computer for the staged copy,
    // so both are checked before the body is read.
    co_await checkRoom(client, folder, length);

    auto rootWork = [tempRoot = relayed->options.tempRoot] { return tempRoot(); };
    const QString root = co_await inWorker(std::move(rootWork));
    const DiskRoom::StorageReader storage = relayed->options.storage;
    const std::optional<QString> noRoom = co_await DiskRoom::problem(root, length, storage);
    if (noRoom) {
        const QJsonObject refusal{{QStringLiteral("error"), *noRoom}};
        co_await sendWebJson(*relayed->call.response, 507, refusal, kRelayJsonHeaders);
        co_return;
    }

    // `root` and `name` are captured by value, so the work on the other thread holds its own
    // copies.
    auto openWork = [root, name] { return openStaging(root, name); };
    Staging staging = co_await inWorker(std::move(openWork));
    // Keeps the failure until the staging is gone. The cleanup is awaited, which a catch handler
    // does not allow, and it has to run after success and failure alike.
    std::exception_ptr failure;
    try {
        // A body without a length is watched as it comes, so it stops before the disk fills.
        std::optional<DiskRoomAsItComes> room;
        if (!known)
            room.emplace(root, storage);
        co_await stageBody(request, staging, std::move(room), relayed->options.bodySilence);
        // Starts only once stageBody has written and closed the file, so the device is sent a
        // complete copy.
        co_await parvolan::upload(client, staging.file, folder);
    } catch (...) {
        failure = std::current_exception();
    }
    const QString stagingFolder = staging.folder;
    // The descriptor is still open here only if stageBody failed before handing it to the close;
    // otherwise it is -1 and just the folder is removed.
    auto tidy = [fd = staging.fd, stagingFolder] {
        if (fd >= 0)
            ::close(fd);
        removeStaging(stagingFolder);
    };
    // The staging goes before the answer, so a browser told "done" never finds this computer
    // still holding its upload's copy.
    try {
        // A cleanup that fails is logged and no more, so it neither turns a finished upload into
        // an error nor hides the real failure.
        co_await inWorker(std::move(tidy));
    } catch (...) {
        LoggingService::warning(QStringLiteral("A relayed upload's staging stays: ") +
                                    LogError(std::current_exception()).text,
                                kWebRelayTransfersTag);
    }
    // Rethrown before the "ok" answer, so that answer is sent only if staging and sending both
    // succeeded.
    if (failure)
        std::rethrow_exception(failure);
    const QJsonObject done{{QStringLiteral("ok"), true}};
    co_await sendWebJson(*relayed->call.response, 200, done, kRelayJsonHeaders);
}

} // namespace parvolan
