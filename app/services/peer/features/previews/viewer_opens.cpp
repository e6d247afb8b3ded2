/*
 * Opens a local file on a joined device by queuing an event under its session token and, for
 * playback, waits until that device answers. `openHere` finds or makes a path the server can serve
 * and passes it to `open`. `acknowledged` settles the completer that `open` awaits, and `failAll`
 * fails it when a session ends or the server stops. Folders of copies stay noted in `m_copies`
 * until `dropCopy` forgets and deletes them, which keeps the sweep off them meanwhile. The static
 * coroutines take `self` by value, so the object outlives their suspensions.
 */
#include "app/services/peer/features/previews/viewer_opens.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/common/peer_words.h"
#include "app/services/peer/server/peer_event_queue.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/served_path.h"
#include "app/services/peer/features/previews/opened_copies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <functional>

namespace parvolan {

namespace {

const QString kOpenGone = QStringLiteral("Device disconnected");

const QString kViewerOpensTag = QStringLiteral("ViewerOpens");

bool isFile(const QString& path) {
    return QFileInfo(path).isFile();
}

// Copies `path` into the new folder `folder` under its own name; the copy's path.
QString copyForDevice(const QString& path, const QString& folder) {
    // Checked before the folder is made, so a missing file or a directory leaves nothing behind.
    if (!QFileInfo(path).isFile())
        throw FileSystemException(QStringLiteral("Select a file"), path);
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("The file could not be copied for the other device"), folder);
    const QString target = QDir(folder).filePath(QFileInfo(path).fileName());
    // QFile::copy does not overwrite: a target that already exists counts as a failure too.
    if (!QFile::copy(path, target))
        throw FileSystemException(QStringLiteral("The file could not be copied for the other device"), path);
    return target;
}

} // namespace

ViewerOpens::ViewerOpens(std::weak_ptr<PeerServerState> server, std::shared_ptr<PeerEventQueue> events,
                         std::chrono::milliseconds wait)
    : m_server(std::move(server))
    , m_events(std::move(events))
    , m_wait(wait) {}

Task<void> ViewerOpens::open(std::shared_ptr<ViewerOpens> self, QString token, QString path,
                             std::optional<QJsonObject> playback) {
    std::shared_ptr<PeerServerState> state = self->m_server.lock();
    const PeerSession* session = state && state->running() ? state->findSession(token) : nullptr;
    // A session idle for exactly the limit still passes; one second more is refused.
    if (!session || session->lastSeen.secsTo(state->now()) > PeerServerState::kIdleLimitSeconds)
        throw FileSystemException(QStringLiteral("Device disconnected or access expired"));
    const QString file = co_await state->files().checked(path);
    auto looking = std::bind_front(&isFile, file);
    if (!co_await inWorker(std::move(looking)))
        throw FileSystemException(QStringLiteral("Select a file"), file);
    // The session can end while the calls above are awaited, which would leave `session` dangling,
    // so it is looked up again before anything is written to it.
    state = self->m_server.lock();
    PeerSession* live = state ? state->findSession(token) : nullptr;
    if (!live)
        throw FileSystemException(kOpenGone);
    const QString wire = state->relative(file);
    // "/file" serves the device this file wherever it lies under the root.
    live->handedFiles.insert(file);
    if (self->m_events->waiting(token).size() >= PeerEventQueue::kQueueLimit)
        throw FileSystemException(QStringLiteral("Wait for the receiving device"));

    QJsonObject event{{QStringLiteral("path"), wire}, {QStringLiteral("name"), QFileInfo(file).fileName()}};
    const QString id = peerSecret();
    // Only an open with playback gets a request id and a waiter; a plain open is done once its
    // event is queued. The waiter is stored before the event is queued, so even an immediate
    // acknowledgement finds it.
    if (playback) {
        event.insert(QStringLiteral("requestId"), id);
        event.insert(QStringLiteral("playback"),
                     QString::fromUtf8(QJsonDocument(*playback).toJson(QJsonDocument::Compact)));
        self->m_opens.insert(id, Waiting{{}, token});
    }
    if (!self->m_events->queue(token, event)) {
        // For a plain open nothing was stored under `id`, and this does nothing.
        self->m_opens.remove(id);
        throw FileSystemException(QStringLiteral("Wait for the receiving device"));
    }
    if (!playback)
        co_return;

    // Awaiting a copy relies on copies of a completer sharing one outcome: `acknowledged` and
    // `failAll` complete copies of their own.
    toolkit::Completer<void> opened = self->m_opens.value(id).opened;
    const std::exception_ptr late = std::make_exception_ptr(std::runtime_error("the other device did not open it in time"));
    std::exception_ptr failure;
    try {
        co_await withDeadline(opened, self->m_wait, late);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success, refusal and timeout alike. Once the entry is gone, a late
    // acknowledgement is answered with 403. The request id in the event sets it apart from other
    // opens of the same file when it is withdrawn.
    self->m_opens.remove(id);
    self->m_events->withdraw(token, event);
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> ViewerOpens::openHere(std::shared_ptr<ViewerOpens> self, QString token, QString path,
                                 std::optional<QJsonObject> playback) {
    const std::shared_ptr<PeerServerState> state = self->m_server.lock();
    if (!state || !state->running())
        throw FileSystemException(kOpenGone);
    const QString root = state->files().root();
    auto looking = [root, path] { return servedAsItLies(root, path); };
    // An empty result means that the server cannot serve the file where it lies, so a copy is made
    // below.
    std::optional<QString> served = co_await inWorker(std::move(looking));
    std::optional<QString> copy;
    if (!served) {
        // Named by the microsecond it was made in, which is what the sweep of stale copies reads.
        const QString folder = openedFolderIn(state->receivedFolder()) + u'/' +
                               QString::number(state->now().toMSecsSinceEpoch() * 1000);
        copy = folder;
        // Noted before it exists, so no sweep takes it while it is made.
        self->m_copies[token].insert(folder);
        auto copying = [path, folder] { return copyForDevice(path, folder); };
        // C++ allows no co_await inside a catch handler, so the failure is kept here and the
        // cleanup is awaited after the handler.
        std::exception_ptr failure;
        try {
            served = co_await inWorker(std::move(copying));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await dropCopy(self, token, folder);
            std::rethrow_exception(failure);
        }
    }
    // A copy outlives this call only when a plain open succeeds, because its event is still
    // waiting and the file has yet to be fetched. After a failure or a finished playback it is
    // dropped.
    std::exception_ptr failure;
    try {
        co_await open(self, token, *served, playback);
    } catch (...) {
        failure = std::current_exception();
    }
    // With playback the device fetched the copy before it said its viewer is up.
    if (copy && (failure || playback))
        co_await dropCopy(self, token, *copy);
    if (failure)
        std::rethrow_exception(failure);
}

QSet<QString> ViewerOpens::copiesInUse() const {
    QSet<QString> folders;
    for (const QSet<QString>& made : m_copies)
        folders.unite(made);
    return folders;
}

Task<void> ViewerOpens::dropCopy(std::shared_ptr<ViewerOpens> self, QString token, QString folder) {
    // The note goes before the files do: if the deletion fails, the folder no longer counts as in
    // use and a sweep can take it. The token's entry goes with its last folder.
    const auto found = self->m_copies.find(token);
    if (found != self->m_copies.end()) {
        found->remove(folder);
        if (found->isEmpty())
            self->m_copies.erase(found);
    }
    // rmdir removes only an empty directory, so the parent that the copies share stays until the
    // last of them is gone.
    auto removing = [folder] {
        QDir(folder).removeRecursively();
        QDir().rmdir(QFileInfo(folder).path());
    };
    try {
        co_await inWorker(std::move(removing));
    } catch (...) {
        // Logged and not rethrown, so a leftover copy does not hide the outcome of the open that
        // `openHere` still has to report.
        LoggingService::info(QStringLiteral("A copy opened on a device stays until the next sweep: ") +
                                 LogError(std::current_exception()).text,
                             kViewerOpensTag);
    }
}

QList<PeerRouteRow> ViewerOpens::routes() {
    // The route holds a weak pointer, so the server's table does not keep this object alive;
    // `acknowledged` gets null once it is gone.
    const std::weak_ptr<ViewerOpens> weak = weak_from_this();
    PeerRouteRule rule;
    rule.method = "POST";
    rule.path = QStringLiteral("/viewer-ack");
    return {{rule, [weak](PeerCall call) { return acknowledged(weak.lock(), call); }}};
}

Task<void> ViewerOpens::acknowledged(std::shared_ptr<ViewerOpens> self, PeerCall call) {
    const std::shared_ptr<PeerServerState> state = self ? self->m_server.lock() : nullptr;
    if (!state)
        co_return;
    const QJsonObject body = co_await state->body(call);
    const QString id = body.value(QStringLiteral("requestId")).toString();
    const auto found = self->m_opens.constFind(id);
    // The caller's token must be the one the open was queued for, so one session cannot settle
    // another's open. The end check has to come before `found` is read.
    if (id.isEmpty() || found == self->m_opens.constEnd() || found->token != call.token()) {
        const QJsonObject refused{{QStringLiteral("error"), kExpired}};
        co_return co_await state->json(call, 403, refused);
    }
    // Copied out first, as completing it may resume `open`, which removes the entry that `found`
    // points to. A missing or non-boolean "ready" counts as a refusal.
    toolkit::Completer<void> opened = found->opened;
    if (body.value(QStringLiteral("ready")).toBool(false))
        opened.complete();
    else
        opened.completeError(std::make_exception_ptr(FileSystemException(kNotOpened)));
    const QJsonObject answer{{QStringLiteral("acknowledged"), true}};
    co_await state->json(call, 200, answer);
}

void ViewerOpens::failAll(const QString& token) {
    // Works on a copy of the values, since a resumed `open` removes its own entry from `m_opens`.
    // Entries are not removed here for that reason.
    const QList<Waiting> waiting = m_opens.values();
    for (Waiting open : waiting) {
        if (token.isEmpty() || open.token == token)
            open.opened.completeError(std::make_exception_ptr(FileSystemException(kOpenGone)));
    }
}

void ViewerOpens::sessionEnded(const QString& token) {
    failAll(token);
    // The device fetched its copies through the session that ended: nobody can fetch them now,
    // and kept as in use they would outlive every sweep.
    const QSet<QString> copies = m_copies.value(token);
    // `dropCopy` changes `m_copies`, so the loop below runs over the separate set taken above.
    const std::shared_ptr<ViewerOpens> self = weak_from_this().lock();
    if (!self)
        return;
    for (const QString& folder : copies)
        startDetached(dropCopy(self, token, folder), kViewerOpensTag);
}

Task<void> ViewerOpens::prepare() {
    // The sweep is built once; a later call only starts it again. Its callbacks hold weak pointers
    // because this object owns the sweep, and a strong one would form a cycle that keeps both
    // alive.
    if (!m_sweep) {
        const std::weak_ptr<ViewerOpens> weak = weak_from_this();
        const std::weak_ptr<PeerServerState> server = m_server;
        OpenedCopiesSources sources;
        sources.folder = [server] {
            const std::shared_ptr<PeerServerState> state = server.lock();
            return state ? openedFolderIn(state->receivedFolder()) : QString();
        };
        // A copy a device may still fetch stays, however old.
        sources.inUse = [weak] {
            const std::shared_ptr<ViewerOpens> self = weak.lock();
            return self ? self->copiesInUse() : QSet<QString>();
        };
        // Milliseconds times 1000, the same unit and clock that `openHere` names its folders by;
        // the two must change together.
        sources.nowMicros = [server] {
            const std::shared_ptr<PeerServerState> state = server.lock();
            return state ? state->now().toMSecsSinceEpoch() * 1000 : qint64(0);
        };
        m_sweep = std::make_unique<OpenedCopiesSweep>(std::move(sources));
    }
    m_sweep->start();
    co_return;
}

void ViewerOpens::stop() {
    // An empty token matches every waiter, so no `open` is left waiting for its timeout.
    failAll(QString());
    if (m_sweep)
        m_sweep->stop();
}

} // namespace parvolan
