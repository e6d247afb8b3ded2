/*
 * Answers another device's requests to browse, read, change, trash and restore files below the
 * storage root. Each route locks a weak pointer to the feature and starts a static coroutine,
 * which holds the feature and the server state until it has answered. Paths from the request go
 * through the state's path check before the disk is touched, and direct disk work runs in a
 * worker. Reads that move a file are also followed in one shared ServedSends, made at first use,
 * so that a send can be stopped while its bytes go out.
 */
#include "app/services/peer/features/files/remote_files_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/permission_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_file.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/peer/features/files/peer_trash.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

namespace parvolan {

namespace {

// The offer that holds a file stopped while the file went out.
class SendingStopped : public FileSystemException {
public:
    // Carries the same sentence that file() answers when the offer was already stopped before the
    // read began.
    SendingStopped()
        : FileSystemException(RemoteFilesFeature::kSendingStopped) {}
};

const QString kRemoteFilesFeatureTag = QStringLiteral("RemoteFiles");

QJsonObject error(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

// A query value as the caller wrote it: percent escapes undone, so "%2e%2e" is seen as the
// ".." it stands for and refused with it.
QString queryValue(const PeerCall& call, const QString& key) {
    return call.request->query().queryItemValue(key, QUrl::FullyDecoded);
}

QJsonObject done() {
    return {{QStringLiteral("ok"), true}};
}

// A missing path in a query means the root, so a bare "/list" lists it.
QString wirePathOf(const QString& given) {
    return given.isEmpty() ? QStringLiteral("/") : given;
}

// A body value that must be text: anything else reads as empty, which every check refuses.
QString textOf(const QJsonObject& body, const QString& key, const QString& fallback = {}) {
    const QJsonValue value = body.value(key);
    // Only a missing or null value takes the fallback: {"name": 5} gives an empty text, not the
    // fallback.
    if (value.isUndefined() || value.isNull())
        return fallback;
    return value.isString() ? value.toString() : QString();
}

// What a worker brings back about a path in one go, so the coroutine does not touch the disk
// itself.
struct ItemFacts {
    bool exists = false;
    bool file = false;
    bool folder = false;
    qint64 size = 0;
};

// A part or stripe id is a bond id: 16 to 64 lower-case hexadecimal characters.
bool isBondId(const QString& id) {
    // Anything else, an empty value included, counts as no id, and file() then treats a ranged
    // read as a mere look.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{16,64}$"));
    return form.match(id).hasMatch();
}

// The session a read runs under ended: the read ends at its next piece.
class AccessTakenBack : public FileSystemException {
public:
    AccessTakenBack()
        : FileSystemException(FileSystemException::Reason::accessEnded,
                              PeerRequestException::sentenceOf(PeerRequestException::Reason::accessRevoked)) {}
};

// Touches the disk, so it is called from a worker. A missing path gives all false, and the size
// stays 0 for anything but a file.
ItemFacts factsOf(const QString& path) {
    const QFileInfo info(path);
    return {info.exists(), info.isFile(), info.isDir(), info.isFile() ? info.size() : 0};
}

} // namespace

std::shared_ptr<RemoteFilesFeature> RemoteFilesFeature::joining(SecurePeerService& server, Thumbnails& thumbnails,
                                                                Deps deps) {
    // The feature has to be owned by a shared pointer before its routes are asked for: routes()
    // and served() use weak_from_this(), which is empty until then.
    auto feature = std::make_shared<RemoteFilesFeature>(server.state(), thumbnails, std::move(deps));
    server.registerFeature(feature);
    return feature;
}

RemoteFilesFeature::~RemoteFilesFeature() = default;

RemoteFilesFeature::RemoteFilesFeature(std::weak_ptr<PeerServerState> server, Thumbnails& thumbnails, Deps deps)
    : m_server(std::move(server))
    , m_deps(std::move(deps))
    , m_thumbnails(thumbnails)
    , m_thumbnailsAlive(thumbnails.alive()) {}

namespace {

// Asked for by a device that would send or fetch over lanes of their own; this one offers none.
PeerRouteRule laneTicket() {
    // Not marked as a writing route although it is a POST, since its handler changes nothing and
    // just answers with a refusal.
    PeerRouteRule rule;
    rule.method = "POST";
    rule.path = QStringLiteral("/lane-ticket");
    rule.access = PeerAccess::session;
    return rule;
}

} // namespace

QList<PeerRouteRow> RemoteFilesFeature::routes() {
    // The handlers capture this weak pointer, so a stored route does not keep the feature alive.
    // Each call locks it and hands the result over by value, which holds the feature for as long
    // as that coroutine runs.
    const std::weak_ptr<RemoteFilesFeature> weak = weak_from_this();
    const auto read = [](QString path, PeerAccess access = PeerAccess::session) {
        PeerRouteRule rule;
        rule.method = "GET";
        rule.path = std::move(path);
        rule.access = access;
        // Set on each read row, but meant for those that ask for edit access, "/room" and
        // "/trash-list".
        rule.refusal = QStringLiteral("Edit access required");
        return rule;
    };
    const auto write = [](QString path) {
        PeerRouteRule rule;
        rule.method = "POST";
        rule.path = std::move(path);
        rule.writes = true; // the write chain refuses read sessions and other methods itself
        return rule;
    };
    QList<PeerRouteRow> rows = {
        {read(QStringLiteral("/storage")), [weak](PeerCall call) { return storageFacts(weak.lock(), call); }},
        {read(QStringLiteral("/room"), PeerAccess::edit), [weak](PeerCall call) { return room(weak.lock(), call); }},
        {read(QStringLiteral("/list")), [weak](PeerCall call) { return list(weak.lock(), call); }},
        {read(QStringLiteral("/file")), [weak](PeerCall call) { return file(weak.lock(), call); }},
        {read(QStringLiteral("/index")), [weak](PeerCall call) { return index(weak.lock(), call); }},
        {read(QStringLiteral("/search")), [weak](PeerCall call) { return search(weak.lock(), call); }},
        {read(QStringLiteral("/folder-metrics")), [weak](PeerCall call) { return folderMetrics(weak.lock(), call); }},
        {read(QStringLiteral("/thumbnail")), [weak](PeerCall call) { return thumbnail(weak.lock(), call); }},
        {read(QStringLiteral("/trash-list"), PeerAccess::edit),
         [weak](PeerCall call) { return trashList(weak.lock(), call); }},
        {write(QStringLiteral("/trash")), [weak](PeerCall call) { return trash(weak.lock(), call); }},
        {write(QStringLiteral("/restore")), [weak](PeerCall call) { return restore(weak.lock(), call); }},
        {laneTicket(), [weak](PeerCall call) { return noLanes(weak.lock(), call); }},
    };
    // These four share one handler, which tells them apart by the name captured here: "mkdir" is
    // served at "/mkdir".
    for (const QString& operation : {QStringLiteral("mkdir"), QStringLiteral("rename"), QStringLiteral("copy"),
                                    QStringLiteral("move")}) {
        rows.append({write(QLatin1Char('/') + operation),
                     [weak, operation](PeerCall call) { return change(weak.lock(), call, operation); }});
    }
    return rows;
}

// --- Reads -------------------------------------------------------------------------------------

Task<void> RemoteFilesFeature::noLanes(Self self, PeerCall call) {
    // Null once the feature or the server is gone. The handlers here then return without an
    // answer, as the state that would send it no longer exists.
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QJsonObject refusal = error(QStringLiteral("No lanes here"));
    co_await state->json(call, 404, refusal);
}

Task<void> RemoteFilesFeature::storageFacts(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    QJsonObject facts;
    // Without a reader, or when it fails or has nothing to tell, the answer is still 200 with an
    // empty object, so the caller must cope with missing facts.
    if (self->m_deps.storage) {
        try {
            const auto reader = self->m_deps.storage;
            const std::optional<QVariantMap> map = co_await reader();
            if (map)
                facts = QJsonObject::fromVariantMap(*map);
        } catch (...) {
            LoggingService::warning(QStringLiteral("The storage facts could not be read"),
                                    kRemoteFilesFeatureTag, std::current_exception());
        }
    }
    co_await state->json(call, 200, facts);
}

Task<void> RemoteFilesFeature::room(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QString wire = wirePathOf(queryValue(call, QStringLiteral("path")));
    const PeerSession session = call.session();
    const QString folder = co_await state->path(wire, session);
    // A size that is missing or not a number counts as 0, so the question becomes whether there is
    // a problem with the folder even for no bytes.
    bool ok = false;
    const qint64 size = queryValue(call, QStringLiteral("size")).toLongLong(&ok);
    const qint64 wanted = ok ? size : 0;
    const std::optional<QString> problem = co_await DiskRoom::problem(folder, wanted, self->m_deps.storage);
    if (problem) {
        const QJsonObject refusal = error(*problem);
        // 507 is HTTP's "Insufficient Storage"; the sentence says what stands in the way.
        co_return co_await state->json(call, 507, refusal);
    }
    const QJsonObject answer = done();
    co_await state->json(call, 200, answer);
}

Task<void> RemoteFilesFeature::list(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QString wanted = wirePathOf(queryValue(call, QStringLiteral("path")));
    const PeerSession session = call.session();
    const QString root = state->files().root();
    QJsonArray entries;
    // Only the exact path "/" takes this branch. Any deeper path goes through the check against
    // the session below.
    if (session.scope && wanted == QLatin1String("/")) {
        // A device given some folders sees those folders at its root, never the root itself.
        const QStringList folders = *session.scope;
        // The folders are copied into the closure, so the worker shares nothing with the
        // coroutine. A scope folder that no longer exists is left out rather than failing the
        // whole list.
        auto stat = [folders] {
            LocalEntries found;
            for (const QString& folder : folders) {
                const QFileInfo info(folder);
                if (info.exists())
                    found.append(LocalEntry::make(folder, info.isDir(), info.isDir() ? 0 : info.size(),
                                                  info.lastModified()));
            }
            return found;
        };
        const LocalEntries found = co_await inWorker(std::move(stat));
        for (const LocalEntry& item : found)
            entries.append(PeerServerState::entry(item, root));
    } else {
        const QString folder = co_await state->path(wanted, session);
        const LocalEntries items = co_await state->files().list(folder);
        for (const LocalEntry& item : items) {
            // Private items are dropped here, after listing, so the other device does not learn
            // that they exist.
            if (!SecurityUtils::isPrivate(item.path, root))
                entries.append(PeerServerState::entry(item, root));
        }
    }
    QJsonObject answer;
    answer.insert(QStringLiteral("entries"), entries);
    co_await state->json(call, 200, answer);
}

Task<void> RemoteFilesFeature::file(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    // The token is kept as a copy for the whole read: it is looked up again before each piece and
    // forms the first half of the keys for served sends.
    const QString token = call.token();
    const QString wire = wirePathOf(queryValue(call, QStringLiteral("path")));
    // Resolved without the session, because a handed file may lie outside its scope. The scope is
    // checked further down, once the path is known not to be handed over.
    const QString path = co_await state->path(wire);
    const QString stripe = queryValue(call, QStringLiteral("stripe"));
    const QString piece = queryValue(call, QStringLiteral("part"));
    const bool preview = queryValue(call, QStringLiteral("preview")) == QLatin1String("1");
    const bool ranged = call.request->hasHeader("range");
    // A read that moves the file to the other device (the whole file, or a range under a part
    // or stripe id), not a look at a piece of it. It belongs to the offer that holds the file,
    // if one does; a stopped offer's files are refused first, so the device hears why.
    const bool moving = !preview && (!ranged || isBondId(stripe) || isBondId(piece));
    const std::shared_ptr<OfferedReads> offers = moving ? self->m_deps.offered.lock() : nullptr;
    const std::shared_ptr<OfferedFileRead> offered = offers ? offers->readOf(token, path) : nullptr;
    if (offered && offered->stopped()) {
        // Answered before the scope check, which could otherwise refuse the same file with a less
        // fitting sentence.
        const QJsonObject refusal = error(kSendingStopped);
        co_return co_await state->json(call, 403, refusal);
    }
    // A file handed to this device to fetch is readable wherever it lies in the root.
    if (!session.handedFiles.contains(path))
        co_await state->checkScope(session, path);
    auto look = [path] { return factsOf(path); };
    const ItemFacts facts = co_await inWorker(std::move(look));
    if (!facts.file)
        throw FileSystemException(kNotAFile);
    if (!co_await PermissionService::checkStoragePermissions())
        throw FileSystemException(QStringLiteral("Photos could not hand it over"));
    // The range is measured against the size read just above, so both the refusal and the transfer
    // record speak of the same total.
    const http::RangeRequest wanted =
        http::parseRange(call.request->header("range"), facts.size, http::InvertedRange::whole);
    if (wanted.kind == http::RangeRequest::Kind::Unsatisfiable) {
        call.response->setHeader("Accept-Ranges", "bytes");
        call.response->setHeader("Content-Range", "bytes */" + QByteArray::number(facts.size));
        const QJsonObject refusal = error(kRangeRefused);
        co_return co_await state->json(call, 416, refusal);
    }
    const QByteArray type = QByteArrayLiteral("application/octet-stream");
    const bool partial = wanted.kind == http::RangeRequest::Kind::Partial;
    // A stripe id counts only with a range. A whole read that carries one is followed as a plain
    // send.
    const bool striped = moving && partial && isBondId(stripe);
    const qint64 start = partial ? wanted.range.first : 0;
    // The owner sees a transfer as a send, which stops it.
    std::shared_ptr<ServedSends::Read> served;
    // Stays null for a look, so each later use of it is guarded.
    if (moving) {
        const QString name = QFileInfo(path).fileName();
        if (striped) {
            // The token in front keeps equal ids from two sessions apart. Reads with the same
            // stripe id share this key, and with it one send.
            served = self->served().striped(token + QLatin1Char(':') + stripe, session.name, name, facts.size);
        } else {
            // Without a valid part id there is no key to find this read by. The start lets a
            // resumed download show its place in the file rather than begin at zero.
            const std::optional<QString> key =
                isBondId(piece) ? std::optional<QString>(token + QLatin1Char(':') + piece) : std::nullopt;
            served = self->served().plain(key, session.name, name, facts.size, start);
        }
    }
    // Every piece is checked before it goes: a device whose access was taken back, a stopped
    // offer and a stopped send end the read there.
    const std::weak_ptr<PeerServerState> weakState = state;
    // Called with the size of each piece. It holds the server state weakly, so a long read does
    // not keep a stopped server alive, and it ends the read by throwing out of serveFile(). The
    // lambda is mutable because it carries its own position from piece to piece.
    const std::function<void(qint64)> written = [weakState, token, offered, striped, served,
                                                 reached = start](qint64 bytes) mutable {
        const auto live = weakState.lock();
        // Looked up afresh for each piece, because the session copied at the start would still
        // look valid after access was taken back.
        if (!live || !live->sessions().contains(token))
            throw AccessTakenBack();
        if (offered) {
            if (offered->stopped())
                throw SendingStopped();
            // A plain read reports its position, a stripe only its share, since stripes cover
            // different parts of the file. A read from 1000 with pieces of 300 and 200 reports
            // 1300 and then 1500; as a stripe it adds 300 and then 200.
            reached += bytes;
            if (striped)
                offered->added(bytes);
            else
                offered->reached(reached);
        }
        if (served)
            served->moved(bytes);
    };
    try {
        co_await http::serveFile(*call.request, *call.response, path, type, wanted, written);
    } catch (...) {
        // The cause is worked out from the current state, not from the exception's type, so a read
        // that failed in some other way after a stop still counts as cut off.
        const bool revoked = !state->sessions().contains(token);
        const bool cutOff = revoked || (offered && offered->stopped()) || (served && served->stopped());
        // Closed on the failing path too, with the flag that tells a deliberate end from a plain
        // failure.
        if (served)
            served->closed(false, cutOff);
        if (cutOff) {
            LoggingService::info(QStringLiteral("A read was ended: ") + LogError(std::current_exception()).text,
                                 kRemoteFilesFeatureTag);
            // The connection ends with the answer cut short, so the other device cannot take
            // it for whole.
            call.response->closeAfter();
        }
        // Rethrown in both cases: an ordinary failure is left entirely to the caller, without the
        // log line or the forced close.
        throw;
    }
    // Reached only when serveFile() returned without throwing, so a send is marked complete just
    // once its read ran to the end.
    if (served)
        served->closed(true, false);
}

// Made at first use, not in the constructor, where weak_from_this() would still be empty. Later
// calls return the same object, so all reads share one set of sends.
ServedSends& RemoteFilesFeature::served() {
    if (!m_served) {
        const std::weak_ptr<RemoteFilesFeature> weak = weak_from_this();
        // Holds the feature weakly, since the feature owns the object that keeps this callback.
        // With the feature gone or no hook given, the answer is false.
        auto gone = [weak](const QString& key) {
            const Self self = weak.lock();
            return self && self->m_deps.partGone && self->m_deps.partGone(key);
        };
        m_served = std::make_unique<ServedSends>(m_deps.sends, std::move(gone), m_deps.servedOptions);
    }
    return *m_served;
}

// Answers whether a send is known under the key, in the "token:id" form built in file(), and ends
// it if asked. Before the first moving read there is nothing to find, and asking does not create
// the object.
bool RemoteFilesFeature::servedUnder(const QString& key, bool end) {
    if (!m_served || !m_served->holds(key))
        return false;
    if (end)
        m_served->end(key);
    return true;
}

void RemoteFilesFeature::sessionEnded(const QString& token) {
    // Nothing was sent yet if the object is missing, so there is nothing to end. stop() relies on
    // the same rule.
    if (m_served)
        m_served->sessionEnded(token);
}

void RemoteFilesFeature::stop() {
    if (m_served)
        m_served->stopAll();
}

// --- Changes -----------------------------------------------------------------------------------

Task<void> RemoteFilesFeature::change(Self self, PeerCall call, QString operation) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    const QJsonObject body = co_await state->body(call);
    // Renaming, moving or trashing a scope folder itself would take it out of the scope.
    const bool strict = operation == QLatin1String("rename") || operation == QLatin1String("move");
    // Every argument is a named local: GCC 12 destroys temporaries of an awaited call twice.
    const QString wire = wirePathOf(textOf(body, QStringLiteral("path"), QStringLiteral("/")));
    const QString name = textOf(body, QStringLiteral("name"));
    const QString target = co_await state->path(wire, session, strict);
    const LocalFilesService& files = state->files();
    if (operation == QLatin1String("mkdir")) {
        // Here the path names the parent, and the new folder's name comes separately.
        co_await files.createFolder(target, name);
    } else if (operation == QLatin1String("rename")) {
        const QString renamed = co_await files.rename(target, name);
        Q_UNUSED(renamed);
    } else {
        // Unlike the path, a missing destination stays empty instead of turning into the root, so
        // a forgotten field does not move things there.
        const QString given = textOf(body, QStringLiteral("destination"));
        // Not strict: a scope folder may itself receive items, as that does not take it out of the
        // scope.
        const QString destination = co_await state->path(given, session);
        const bool move = operation == QLatin1String("move");
        co_await files.transfer(target, destination, move);
    }
    // Sizes worked out before the change no longer hold. A failed operation throws before this
    // point and leaves them as they are.
    state->folderMetrics().invalidate();
    const QJsonObject answer = done();
    co_await state->json(call, 200, answer);
}

// --- The trash ---------------------------------------------------------------------------------

Task<void> RemoteFilesFeature::trash(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerSession session = call.session();
    const QJsonObject body = co_await state->body(call);
    const QString wire = wirePathOf(textOf(body, QStringLiteral("path"), QStringLiteral("/")));
    // Strict, so a scope folder itself cannot be trashed, only what lies in it.
    const QString target = co_await state->path(wire, session, true);
    // The trash lies below the root, so the root could not be moved into it.
    if (target == state->files().root())
        throw FileSystemException(QStringLiteral("Cannot delete storage"));
    // Missing or not a boolean reads as false, which keeps the check for hidden items on.
    const bool moved = body.value(QStringLiteral("moved")).toBool(false);
    const PeerTrash bin(state->files().root(), state->identityDir());
    // The closure owns copies of the bin and the path, so the worker needs nothing from the
    // coroutine.
    auto moving = [bin, target, moved] { bin.trash(target, moved); };
    bool holdsHidden = false;
    try {
        co_await inWorker(std::move(moving));
    } catch (const TrashHoldsHidden&) {
        // Only noted here, because C++ does not allow co_await inside a catch block; the answer is
        // sent after it.
        holdsHidden = true;
    }
    if (holdsHidden) {
        const QJsonObject refusal = error(PeerTrash::kHoldsHidden);
        // 409 sets this refusal apart, so the caller can tell it from other failures, which leave
        // this handler as exceptions.
        co_return co_await state->json(call, 409, refusal);
    }
    state->folderMetrics().invalidate();
    const QJsonObject answer = done();
    co_await state->json(call, 200, answer);
}

Task<void> RemoteFilesFeature::trashList(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const PeerTrash bin(state->files().root(), state->identityDir());
    // The session's scope goes along, so a device given some folders does not see what was trashed
    // elsewhere.
    const std::optional<QStringList> scope = call.session().scope;
    auto listing = [bin, scope] { return bin.items(scope); };
    const QJsonArray items = co_await inWorker(std::move(listing));
    QJsonObject answer;
    answer.insert(QStringLiteral("items"), items);
    co_await state->json(call, 200, answer);
}

Task<void> RemoteFilesFeature::restore(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const QJsonObject body = co_await state->body(call);
    const PeerTrash bin(state->files().root(), state->identityDir());
    // Missing or not text gives an empty id, which PeerTrash::restore() refuses by its form.
    const QString id = textOf(body, QStringLiteral("id"));
    const std::optional<QStringList> scope = call.session().scope;
    // No path comes from the caller here. Both paths are read from the record, and the bin checks
    // them against the root and the scope.
    auto restoring = [bin, id, scope] { bin.restore(id, scope); };
    co_await inWorker(std::move(restoring));
    // The restored item counts in its folder again, so earlier sizes are dropped, as after
    // trashing.
    state->folderMetrics().invalidate();
    const QJsonObject answer = done();
    co_await state->json(call, 200, answer);
}

} // namespace parvolan
