// The reads of a paired device that look across folders or make something of a file: the index
// of the shared tree, a search of it by name, the size of a folder and a file's picture.

#include "app/services/peer/features/files/remote_files_feature.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/file_index.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/files/previews.h"
#include "app/services/files/shared_search_hits.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/server/peer_server_state.h"
#include "toolkit/completer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace parvolan {

namespace {

const QString kRemoteFilesReadsTag = QStringLiteral("RemoteFiles");
// folderMetrics sends this sentence as the error of a 403 it writes itself, so its wording stays
// that of the exception with the same reason.
const QString kExpired = PeerRequestException::sentenceOf(PeerRequestException::Reason::accessRevoked);

QString readQueryValue(const PeerCall& call, const QString& key) {
    // Full decoding turns percent escapes back into characters, so "a%20b" arrives as "a b". A key
    // that is not in the query gives an empty string, the same as a key with no value.
    return call.request->query().queryItemValue(key, QUrl::FullyDecoded);
}

// A call without a path therefore means the root, which folderMetrics treats specially for a
// device limited to some folders.
QString readWirePathOf(const QString& given) {
    return given.isEmpty() ? QStringLiteral("/") : given;
}

bool atRoot(const QString& wire) {
    return wire == QLatin1String("/");
}

// What the picture files carry: JPEG and WebP by their marks, anything else is taken as PNG.
QByteArray imageType(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QByteArrayLiteral("image/jpeg");
    // RIFF is a container shared by other formats, WAV among them, so the four bytes after its
    // length field must also name WebP. On a shorter array mid returns what there is, and the
    // comparison simply fails.
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("image/webp");
    return QByteArrayLiteral("image/png");
}

struct FileFacts {
    bool file = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// Touches the disk, so callers run it through inWorker. A folder or a missing path comes back with
// file false and size 0, which lets them decide without a second look.
FileFacts fileFacts(const QString& path) {
    const QFileInfo info(path);
    return {info.isFile(), info.isFile() ? info.size() : 0, info.lastModified().toMSecsSinceEpoch()};
}

// Carries the queue's answer into a completer that picture can await with a deadline. It runs
// detached and may outlast picture, so it takes its arguments by value. The outer optional tells
// whether an answer came in time, the inner one whether that answer names a file.
Task<void> forwardResult(ThumbRequest request, toolkit::Completer<std::optional<std::optional<QString>>> first) {
    auto waiting = request.result();
    const std::optional<QString> path = co_await std::move(waiting);
    first.complete(std::optional<std::optional<QString>>(path));
}

std::optional<QByteArray> readWhole(const QString& file) {
    QFile picture(file);
    if (!picture.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file gives an empty array, not nullopt. picture then neither forgets the entry nor
    // tries its fallback, and thumbnail answers without a picture.
    return picture.readAll();
}

} // namespace

Task<void> RemoteFilesFeature::index(Self self, PeerCall call) {
    // The feature holds the server weakly, so it is locked once here and kept for the whole call.
    // If the server is already gone, the call ends without writing an answer.
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    const QString root = state->files().root();
    LocalEntries entries;
    // An unset scope means the whole root. A scope that is set but empty still takes this branch
    // and is not widened to everything.
    if (session.scope) {
        const QStringList scope = *session.scope;
        entries = co_await state->files().indexWithin(scope);
    } else {
        entries = co_await state->files().index();
    }
    QJsonArray answered;
    for (const LocalEntry& entry : entries) {
        // The scope's own walk may pass a link; only what lies inside a shared folder goes out.
        if (session.scope && !PeerServerState::within(*session.scope, entry.path))
            continue;
        if (SecurityUtils::isPrivate(entry.path, root))
            continue;
        answered.append(PeerServerState::entry(entry, root));
    }
    QJsonObject answer;
    answer.insert(QStringLiteral("entries"), answered);
    co_await state->json(call, 200, answer);
}

Task<void> RemoteFilesFeature::search(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    const QString query = readQueryValue(call, QStringLiteral("q"));
    const QString root = state->files().root();
    if (self->m_deps.contentSearch) {
        // Only what lies inside the root, inside the folders the device was given and is not
        // private reaches it, under its wire path.
        const std::optional<QStringList> scope = session.scope;
        // Captures are copies because the callback is moved into the search. The map that comes
        // back is sent unchanged, so this is the only filter this method applies to content hits.
        // The name search below makes the same three tests and must be kept in step.
        auto allowed = [root, scope](const QString& path) {
            return paths::isWithin(path, root, paths::Root::excluded) && (!scope || PeerServerState::within(*scope, path)) &&
                   !SecurityUtils::isPrivate(path, root);
        };
        // With the root at /srv/share, the file /srv/share/a/b.txt is answered as /a/b.txt, so the
        // device never sees where the root lies.
        auto relative = [root](const QString& path) { return QLatin1Char('/') + paths::relativePath(path, root); };
        const RemoteFilesDeps::ContentSearch searching = self->m_deps.contentSearch;
        Task<std::optional<QJsonObject>> finding = searching(query, std::move(relative), std::move(allowed));
        const std::optional<QJsonObject> found = co_await std::move(finding);
        // Only a missing result falls through to the name search. A map without hits is a final
        // answer and goes out as it is.
        if (found) {
            co_await state->json(call, 200, *found);
            co_return;
        }
    }
    QJsonArray names;
    // A blank query skips the walk and gets a normal answer with two empty lists.
    if (!query.trimmed().isEmpty()) {
        // A device given some folders searches those folders, not the first part of the root.
        FileIndex found;
        if (session.scope) {
            const QStringList scope = *session.scope;
            LocalEntries within = co_await state->files().indexWithin(scope);
            // The lambda is mutable so that the captured entries can be moved on into the index
            // instead of being copied again.
            auto indexing = [root, within = std::move(within)]() mutable {
                return FileIndex::build(root, std::move(within));
            };
            found = co_await inWorker(std::move(indexing));
        } else {
            found = co_await state->files().buildIndex();
        }
        for (const LocalEntry& entry : found.search(query, true)) {
            // The limit counts accepted hits, not examined ones. If 12 of the first 30 matches are
            // filtered out, 18 are kept and the loop goes on for two more.
            if (names.size() >= kSearchLimit)
                break;
            const bool inside = paths::isWithin(entry.path, root, paths::Root::excluded);
            const bool shared = !session.scope || PeerServerState::within(*session.scope, entry.path);
            if (inside && shared && !SecurityUtils::isPrivate(entry.path, root))
                names.append(SharedSearchHits::nameHit(entry, QLatin1Char('/') + paths::relativePath(entry.path, root)));
        }
    }
    QJsonObject answer;
    answer.insert(QStringLiteral("names"), names);
    // Names are all this walk looks at, but the key is still sent, so the answer has both lists.
    answer.insert(QStringLiteral("inside"), QJsonArray());
    co_await state->json(call, 200, answer);
}

Task<void> RemoteFilesFeature::folderMetrics(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    const QString token = call.token();
    const QString wire = readWirePathOf(readQueryValue(call, QStringLiteral("path")));
    FolderMetrics total;
    if (session.scope && atRoot(wire)) {
        // A device given some folders sees, at its root, those folders added up.
        for (const QString& shared : *session.scope) {
            auto look = [shared] { return fileFacts(shared); };
            const FileFacts facts = co_await inWorker(std::move(look));
            // A scope may name a single file, which counts as one item. A shared file of 500 bytes
            // beside a folder of 3 items and 2000 bytes gives 4 items and 2500 bytes.
            if (facts.file) {
                total.itemCount += 1;
                total.totalBytes += facts.size;
                continue;
            }
            const FolderMetrics part = co_await state->folderMetrics().load(shared);
            total.itemCount += part.itemCount;
            total.totalBytes += part.totalBytes;
            // Once one folder's figures are partial the sum stays partial, whatever the later
            // folders report.
            total.partial = total.partial || part.partial;
        }
    } else {
        const QString folder = co_await state->path(wire, session);
        total = co_await state->folderMetrics().load(folder);
    }
    // A long walk may outlast the session it was asked by.
    if (!state->sessions().contains(token)) {
        const QJsonObject refusal{{QStringLiteral("error"), kExpired}};
        co_return co_await state->json(call, 403, refusal);
    }
    const QJsonObject answer{{QStringLiteral("itemCount"), total.itemCount},
                             {QStringLiteral("totalBytes"), total.totalBytes},
                             {QStringLiteral("partial"), total.partial}};
    co_await state->json(call, 200, answer);
}

// Tries the queue's file first, then, for images only, a picture made in process. An empty result
// means neither gave one. The queue may go away during each wait, so its liveness is checked again
// after them.
Task<std::optional<QByteArray>> RemoteFilesFeature::picture(Self self, QString path, ThumbKind kind, qint64 modified) {
    const std::weak_ptr<const bool> queueAlive = self->m_thumbnailsAlive;
    if (queueAlive.expired())
        co_return std::nullopt;
    Thumbnails& queue = self->m_thumbnails;
    const ThumbRequest request = queue.request(path, kind, modified);
    toolkit::Completer<std::optional<std::optional<QString>>> first;
    startDetached(forwardResult(request, first), kRemoteFilesReadsTag);
    // An empty outcome means the deadline passed, and only then is the request cancelled. An
    // outcome holding an empty path means the queue answered in time but has no file.
    const std::optional<std::optional<QString>> outcome = co_await withDeadline(first, self->m_deps.thumbnailWait, std::nullopt);
    if (!outcome)
        request.cancel();
    std::optional<QByteArray> bytes;
    if (outcome && *outcome) {
        const QString file = **outcome;
        auto reading = [file] { return readWhole(file); };
        bytes = co_await inWorker(std::move(reading));
        // The host's file went away: the next request makes it again.
        if (!bytes && !queueAlive.expired())
            queue.forget(path, kind, modified);
    }
    // This also runs after a timeout, so an image can take longer in all than thumbnailWait.
    if (!bytes && kind == ThumbKind::image && !queueAlive.expired())
        bytes = co_await FilePreviewService::picturePreview(queue, path, modified);
    co_return bytes;
}

Task<void> RemoteFilesFeature::thumbnail(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    const QString wire = readWirePathOf(readQueryValue(call, QStringLiteral("path")));
    const QString path = co_await state->path(wire, session);
    auto look = [path] { return fileFacts(path); };
    const FileFacts facts = co_await inWorker(std::move(look));
    // Thrown outside the try below, so a folder or missing file is refused as an error and is not
    // mistaken for a file without a picture.
    if (!facts.file)
        throw FileSystemException(kNotAFile);
    const std::optional<ThumbKind> kind = FileKinds::thumbKind(path);
    std::optional<QByteArray> bytes;
    if (kind) {
        // A failed picture is logged and then treated like a kind that has none, so the device
        // gets the empty answer below.
        try {
            bytes = co_await picture(self, path, *kind, facts.modifiedMs);
        } catch (...) {
            LoggingService::warning(QStringLiteral("A picture for another device could not be made"),
                                    kRemoteFilesReadsTag, std::current_exception());
        }
    }
    // An empty 200 tells the device there is no picture. It leaves before the cache header is set,
    // so a picture that was merely late is not marked as missing for a day.
    if (!bytes || bytes->isEmpty()) {
        call.response->setStatus(200);
        co_return co_await call.response->end();
    }
    call.response->setHeader("Cache-Control", "private, max-age=86400");
    // The type is read from the bytes because the picture can come from either of two sources, and
    // neither passes its format along.
    const QByteArray type = imageType(*bytes);
    co_await call.response->send(200, type, *bytes);
}

} // namespace parvolan
