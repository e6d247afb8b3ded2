/*
 * Serves POST /upload, with which a paired session writes one file into a folder of this device. A
 * request first resolves and checks its target, then either resumes a part found in the shared
 * receive table or, once the name is free and the disk has room, starts a new part on a hidden
 * temporary. Both ways end in the same receiving step, which fills the part from the body and then
 * places the file, keeps the part for a resume or drops it. Requests of one upload share the part
 * and its transfer-list record under a key made of session token and part id. File calls made here
 * run in a worker.
 */
#include "app/services/peer/features/uploads/upload_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"
#include "app/services/files/folder_metrics_service.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/features/inbox/inbox_files.h"
#include "app/services/peer/features/inbox/inbox_types.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/transfer_center.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace parvolan {

namespace {

const QString kMovedOn = QStringLiteral("That transfer moved on");
const QString kGone = QStringLiteral("That transfer is gone");
const QString kRevoked = QStringLiteral("Access revoked");
const QString kLanesGone = PeerRequestException::sentenceOf(PeerRequestException::Reason::lanesGone);

QJsonObject error(const QString& sentence) {
    return {{QStringLiteral("error"), sentence}};
}

QString queryValue(const PeerCall& call, const QString& key) {
    return call.request->query().queryItemValue(key, QUrl::FullyDecoded);
}

// Text that is empty or no whole number gives nullopt, so each caller picks its own fallback.
std::optional<qint64> integerOf(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// A dangling symbolic link counts as something: stat follows it and fails, while lstat finds the
// link itself.
bool anythingAt(const QString& path) {
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0 || ::lstat(native(path).constData(), &info) == 0;
}

// A new hidden file beside the target, made exclusively; answers its path.
QString makeTemporary(const QString& folder) {
    // O_EXCL makes open fail on a name already in use, so only EEXIST earns another random name,
    // four tries in all; other errors end the loop at once. The file is left empty and closed, and
    // receive opens it again at the part's offset.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString temp = QDir(folder).filePath(QStringLiteral(".parvolan-") + peerSecret() + QStringLiteral(".part"));
        const int fd = ::open(native(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        if (errno != EEXIST)
            throw FileSystemException(QStringLiteral("Could not create the file"), temp, errno);
    }
    throw FileSystemException(QStringLiteral("Could not create the file"), folder, EEXIST);
}

// Gives the complete file its name unless something is already there: that item stays as it
// is and the upload fails.
void placeComplete(const QString& temp, const QString& target) {
    const QByteArray from = native(temp);
    const QByteArray to = native(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    // errno is copied at once because later calls may overwrite it. From here on the temporary is
    // unlinked whatever happens: after a successful link the target name holds the data, and after
    // a failure the upload is over.
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS || failure == EOPNOTSUPP) {
        // A file system that cannot refuse on rename: a hard link refuses an existing name.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return;
        }
        failure = errno;
    }
    ::unlink(from.constData());
    if (failure == EEXIST)
        throw FileSystemException(FileSystemException::Reason::alreadyExists, UploadFeature::kExists, target, failure);
    throw FileSystemException(QStringLiteral("Could not save the file"), target, failure);
}

void removeFile(const QString& path) {
    ::unlink(native(path).constData());
}

// Takes the path by value because the drop returns this task unawaited, so the path must live in
// the coroutine itself.
Task<void> removeTemporary(QString temp) {
    auto removing = [temp] { removeFile(temp); };
    co_await inWorker(std::move(removing));
}

} // namespace

struct UploadFeature::Target {
    QString folder;
    QString path;
};

// The upload's line in the one transfer list, kept by every request of the upload: progress
// at most every 120 ms, its end at once.
struct UploadFeature::Record {
    static constexpr std::chrono::milliseconds kEvery{120};

    QPointer<TransferCenter> center;
    QString id;
    qint64 total = 0;
    std::chrono::steady_clock::time_point last{}; // the epoch: the first report always passes

    // With `now` false, a report within 120 ms of the last one sent is skipped and does not move
    // `last`: of reports at 0, 50 and 130 ms, the first and third go out. State changes keep the
    // default and always pass the time limit. Without a transfer center or an id nothing is
    // reported.
    void report(VelkTransferState state, qint64 bytes, bool now = true) {
        if (!center || id.isEmpty())
            return;
        const auto at = std::chrono::steady_clock::now();
        if (!now && at - last < kEvery)
            return;
        last = at;
        // A finished upload gives its byte count as the total too, so one whose size was never
        // known (total 0) still ends as complete.
        center->update(id, bytes, state == VelkTransferState::done ? bytes : total, state);
    }
};

std::shared_ptr<UploadFeature> UploadFeature::joining(SecurePeerService& server, Deps deps) {
    auto feature = std::make_shared<UploadFeature>(server.state(), std::move(deps));
    server.registerFeature(feature);
    return feature;
}

UploadFeature::UploadFeature(std::weak_ptr<PeerServerState> server, Deps deps)
    : m_server(std::move(server))
    , m_parts(std::move(deps.parts))
    , m_storage(std::move(deps.storage)) {}

QList<PeerRouteRow> UploadFeature::routes() {
    // The route holds the feature weakly, so a registered route does not keep it alive; a call
    // arriving after it is gone gets a null self, which upload checks.
    const std::weak_ptr<UploadFeature> weak = weak_from_this();
    PeerRouteRule rule;
    rule.method = "POST";
    rule.path = QStringLiteral("/upload");
    rule.writes = true;
    // An upload holds the write chain for its whole body; the next one waits for it.
    rule.waitsWithoutLimit = true;
    return {{rule, [weak](PeerCall call) { return upload(weak.lock(), call); }}};
}

Task<UploadFeature::Target> UploadFeature::targetOf(Self self, PeerCall call) {
    const auto state = self->server();
    const PeerSession session = call.session();
    // Every argument is a named local: GCC 12 destroys temporaries of an awaited call twice.
    const QString given = queryValue(call, QStringLiteral("path"));
    const QString wire = given.isEmpty() ? QStringLiteral("/") : given;
    const QString folder = co_await state->path(wire, session);
    const QString name = LocalFilesService::validName(queryValue(call, QStringLiteral("name")));
    const QString wanted = QDir(folder).filePath(name);
    // Joining the name makes a new path, so the result is checked as a whole, and against the
    // session's scope, before anything touches the disk.
    const QString target = co_await state->files().checked(wanted, true);
    co_await state->checkScope(session, target, true);
    co_return Target{folder, target};
}

Task<void> UploadFeature::upload(Self self, PeerCall call) {
    const auto state = self ? self->server() : nullptr;
    if (!state)
        co_return;
    const Target target = co_await targetOf(self, call);
    const QString partId = queryValue(call, QStringLiteral("part"));
    // The session token is part of the key, so a part id sent by one session never finds a part of
    // another. Without a well-formed id there is no key, and the upload cannot be resumed.
    const std::optional<QString> key =
        isBondId(partId) ? std::optional<QString>(call.token() + QLatin1Char(':') + partId) : std::nullopt;
    const QString offsetText = queryValue(call, QStringLiteral("offset"));
    // A missing offset means a start at 0, but an unreadable one becomes -1, which the new-upload
    // path refuses as nonzero instead of starting over.
    const qint64 offset = offsetText.isEmpty() ? 0 : integerOf(offsetText).value_or(-1);
    // Size 0 stands for "not declared": a missing, unreadable or negative value ends up there, and
    // the later size checks are then skipped.
    const qint64 size = std::max<qint64>(0, integerOf(queryValue(call, QStringLiteral("size"))).value_or(0));
    if (call.request->query().hasQueryItem(QStringLiteral("lanes"))) {
        const QJsonObject refusal = error(kLanesGone);
        co_return co_await state->json(call, 409, refusal);
    }

    ReceiveParts::Pointer held = key ? self->m_parts->find(*key) : nullptr;
    if (held) {
        // An upload's hold names no grant: its file is the target, its part file the temporary.
        const bool same = held->hold.grant.isEmpty() && held->hold.file == target.path && held->offset == offset;
        // The upload already finished and the sender asks again, perhaps because the answer got
        // lost: the stored answer is repeated and no body is read. For a finished file of 10 bytes
        // that takes offset=10; offset=0 gets the 409 below.
        if (held->result && same)
            co_return co_await state->json(call, held->result->first, held->result->second);
        if (!same || held->result) {
            const QJsonObject refusal = error(kMovedOn);
            co_return co_await state->json(call, 409, refusal);
        }
        held->timer.reset();
        // The resumed request goes on with the record the first request made, so the upload stays
        // one line in the transfer list. The value is null if there is none, which receive allows
        // for.
        const RecordPointer record = self->m_records.value(*key);
        co_return co_await receive(self, call, target.path, size, key, held, record);
    }
    // Nothing is held here, so a nonzero offset has no bytes to continue from, and a key the table
    // reports as gone may not start afresh.
    if (offset != 0 || (key && self->m_parts->gone(*key))) {
        const QJsonObject refusal = error(kGone);
        co_return co_await state->json(call, 409, refusal);
    }

    const QString path = target.path;
    auto exists = [path] { return anythingAt(path); };
    // An early refusal, before a temporary is made or the body read. The name can still be taken
    // during the transfer, so placeComplete refuses again at the end.
    if (co_await inWorker(std::move(exists)))
        throw FileSystemException(FileSystemException::Reason::alreadyExists, kExists);
    const std::optional<qint64> length = integerOf(QString::fromLatin1(call.request->header("content-length")));
    // The declared size wins; Content-Length stands in when there is none, and 0 means the total
    // is unknown.
    const qint64 total = size > 0 ? size : std::max<qint64>(0, length.value_or(0));
    const std::optional<QString> room = co_await DiskRoom::problem(target.folder, total, self->m_storage);
    if (room) {
        const QJsonObject refusal = error(*room);
        co_return co_await state->json(call, 507, refusal);
    }
    const QString folder = target.folder;
    auto making = [folder] { return makeTemporary(folder); };
    const QString temp = co_await inWorker(std::move(making));
    auto record = std::make_shared<Record>();
    record->total = total;
    if (TransferCenter* center = state->transfers()) {
        record->center = center;
        const QString name = QFileInfo(target.path).fileName();
        record->id = center->begin(name, call.session().name, VelkTransferDirection::received, total);
    }
    auto part = std::make_shared<ReceivePart>();
    part->hold = InboxHold{QString(), -1, target.path, temp, {}, {}};
    // The part owns its drop, so the drop reads the part's offset without holding the part.
    ReceivePart* const dropped = part.get();
    const std::weak_ptr<UploadFeature> weak = self;
    // Undoes an unfinished upload: the list shows it stopped at the bytes reached, its record
    // leaves the map and the temporary is deleted. It is set before the part enters the table, so
    // no part is found there without its cleanup.
    part->drop = [temp, record, dropped, weak, key] {
        record->report(VelkTransferState::stopped, dropped->offset);
        if (const Self feature = weak.lock(); feature && key)
            feature->m_records.remove(*key);
        return removeTemporary(temp);
    };
    if (key) {
        self->m_parts->add(*key, part);
        self->m_records.insert(*key, record);
    }
    co_await receive(self, call, target.path, size, key, part, record);
}

Task<void> UploadFeature::receive(Self self, PeerCall call, QString target, qint64 size, std::optional<QString> key,
                                  ReceiveParts::Pointer part, RecordPointer record) {
    const auto state = self->server();
    const std::weak_ptr<PeerServerState> weakState = state;
    const QString token = call.token();
    const QString temp = part->hold.partFile;
    const qint64 at = part->offset;
    bool filled = false;
    // The exception is stored, not handled in place, because a coroutine cannot co_await inside a
    // catch block and the cleanup below has to.
    std::exception_ptr failure;
    int fd = -1;
    try {
        auto opening = [temp, at] { return openPartFile(temp, at); };
        fd = co_await inWorker(std::move(opening));
        // Looks the session up anew on each call, so access revoked in mid-transfer ends the
        // upload. With a declared size of 100, a count of 101 fails and 100 passes.
        const auto check = [weakState, token, size](qint64 bytes) {
            const auto held = weakState.lock();
            if (!held || !held->sessions().contains(token))
                throw FileSystemException(FileSystemException::Reason::accessEnded, kRevoked);
            if (size > 0 && bytes > size)
                throw FileSystemException(kTooBig);
        };
        const std::weak_ptr<ReceivePart> weakPart = part;
        const auto progress = [weakState, token, weakPart, record] {
            const auto held = weakState.lock();
            if (PeerSession* session = held ? held->findSession(token) : nullptr)
                session->lastSeen = held->now();
            if (const auto filling = weakPart.lock(); filling && record)
                record->report(VelkTransferState::moving, filling->offset, false);
        };
        // The declared size was checked before the first byte; the disk may still fill meanwhile
        // (a relayed upload, another writer), so free space is asked again as the file grows.
        const std::optional<qint64> total = size > 0 ? std::optional<qint64>(size) : std::nullopt;
        const auto room = std::make_shared<DiskRoomAsItComes>(QFileInfo(target).path(), self->m_storage, total);
        filled = co_await fillFromBody(*call.request, part, fd, check, progress, self->m_parts->limits(), room);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed on success and failure alike, and before the file gets its final name or the part is
    // kept for another request to open.
    if (fd >= 0) {
        auto closing = [fd] { ::close(fd); };
        co_await inWorker(std::move(closing));
    }
    // An undeclared size accepts wherever the filled body ended. With 100 declared and 60
    // received, the file is not placed and the part goes on to the resume case below.
    if (!failure && filled && (size == 0 || part->offset == size)) {
        try {
            auto placing = [temp, target] { placeComplete(temp, target); };
            co_await inWorker(std::move(placing));
            // The file now has its real name, so the cleanup must not run any more: it would
            // report a completed upload as stopped.
            part->drop = nullptr;
            const QJsonObject answer{{QStringLiteral("ok"), true}};
            // The answer is stored before it is sent, so a sender that misses it can ask again
            // under the same part id.
            if (key) {
                self->m_parts->finish(*key, part, {200, answer});
                self->m_records.remove(*key);
            }
            if (record)
                record->report(VelkTransferState::done, part->offset);
            state->folderMetrics().invalidate();
            co_return co_await state->json(call, 200, answer);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The body broke off without an error and the session still exists, so the part stays for a
    // resume: after 60 of 100 bytes the sender continues with offset=60. An error, a missing key
    // or an ended session leads to the cleanup below instead.
    if (!failure && key && state->sessions().contains(token)) {
        self->m_parts->keep(*key, part);
        const QJsonObject refusal = error(kInterrupted);
        co_return co_await state->json(call, 409, refusal);
    }
    if (key)
        self->m_parts->removeIf(*key, part);
    co_await ReceivePart::letGo(part);
    // The original error is passed on only after the part is let go; a broken upload without an
    // error of its own fails as interrupted.
    if (failure)
        std::rethrow_exception(failure);
    throw FileSystemException(kInterrupted);
}

} // namespace parvolan
