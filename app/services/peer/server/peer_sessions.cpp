// Sessions of paired devices: their life, their permission and the folders they may reach.

#include "app/services/peer/server/peer_server_state.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_words.h"
#include "app/core/async/task.h"
#include "app/core/fs/paths.h"

#include "app/core/fs/security_utils.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>

namespace parvolan {

namespace {

const QString kNotShared = QStringLiteral("Not shared with this device");

// What scopeIn carries back from the worker. A disk failure travels as a value in `failure`, and
// scopeOf throws it again; `wholeDevice` means that the lists are to be ignored.
struct ScopeOutcome {
    bool wholeDevice = false;
    QStringList scope;
    QStringList realScope;
    std::optional<FileSystemException> failure;
};

// Runs on a worker, so it takes copies and touches no server state. Paths beyond the first
// kScopeLimit are dropped without an error.
ScopeOutcome scopeIn(QString root, QStringList paths) {
    ScopeOutcome out;
    QStringList kept;
    try {
        for (const QString& path : paths.mid(0, PeerServerState::kScopeLimit)) {
            QString checked;
            try {
                checked = LocalFilesService::checkedIn(root, path);
            } catch (const FileSystemException& e) {
                // Nothing there (or a link to nothing): that path is simply not shared.
                if (e.osError() == ENOENT)
                    continue;
                throw;
            }
            // One path that is the root itself opens everything, whatever else was asked for.
            if (checked == root) {
                out.wholeDevice = true;
                return out;
            }
            if (paths::hasHiddenStep(checked, root) || !QFileInfo::exists(checked))
                continue;
            kept.append(checked);
        }
    } catch (const FileSystemException& e) {
        out.failure = e;
        return out;
    }
    // Shortest first, so that a folder comes before anything inside it. Given /r/a/b and /r/a, the
    // loop below keeps /r/a, then finds /r/a/b within it and drops it. A repeated path drops out
    // the same way, since `within` counts a root as inside itself.
    std::stable_sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) { return a.size() < b.size(); });
    for (const QString& path : kept) {
        if (!PeerServerState::within(out.scope, path))
            out.scope.append(path);
    }
    // The same folders with links resolved, for the second check in checkScope.
    for (const QString& path : out.scope)
        out.realScope.append(paths::realPathOrAsWritten(path));
    return out;
}

} // namespace

QString PeerServerState::openSession(PeerSession session, bool announce) {
    const QString token = peerSecret();
    m_sessions.insert(token, std::move(session));
    // Only after the insert, so that a listener reading the sessions finds the new one.
    if (announce)
        emitChanges();
    return token;
}

// The session goes first: requests resumed by the features below must no longer find it. The code
// is replaced through newCode, which leaves codeGeneration as it was.
void PeerServerState::revoke(const QString& token) {
    m_sessions.remove(token);
    // A copy: ending a feature's waits resumes requests, and none of them may change the list
    // under this loop.
    const auto features = m_features;
    for (const auto& feature : features)
        feature->sessionEnded(token);
    newCode();
    emitChanges();
}

void PeerServerState::pruneExpired() {
    // A session seen exactly 900 seconds ago stays; one second older and it goes.
    const QDateTime limit = now().addSecs(-kIdleLimitSeconds);
    QStringList expired;
    for (const QString& token : m_sessions.tokens()) {
        if (m_sessions.find(token)->lastSeen < limit)
            expired.append(token);
    }
    // Tokens are gathered before this loop because revoke changes the session table. Each one gets
    // the full treatment: its features end, the code changes and the owner is told.
    for (const QString& token : expired)
        revoke(token);
}

// Turns the paths asked for into the pair a session keeps: the folders as written and the same
// with links resolved. An empty pair means no limit, which is how checkScope reads it. It is
// returned when no list was given or when the list names the root.
Task<std::pair<std::optional<QStringList>, std::optional<QStringList>>>
PeerServerState::scopeOf(std::optional<QStringList> paths) {
    using Result = std::pair<std::optional<QStringList>, std::optional<QStringList>>;
    if (!paths)
        co_return Result{};
    const QString root = m_files.root();
    const QStringList wanted = *paths;
    auto work = [root, wanted] { return scopeIn(root, wanted); };
    const ScopeOutcome outcome = co_await inWorker(std::move(work));
    if (outcome.failure)
        throw *outcome.failure;
    if (outcome.wholeDevice)
        co_return Result{};
    // An empty list, or one whose paths were all dropped, is refused here; it must not turn into
    // the empty pair, which would open the whole device.
    if (outcome.scope.isEmpty())
        throw FileSystemException(QStringLiteral("Nothing to share"));
    co_return Result{outcome.scope, outcome.realScope};
}

bool PeerServerState::within(const QStringList& roots, const QString& path, bool strict) {
    return paths::isWithinAny(path, roots, strict ? paths::Root::excluded : paths::Root::included);
}

// Throws unless the path lies in the session's scope, both as written and with links resolved. The
// arguments are copies because the coroutine is suspended while the worker runs.
Task<void> PeerServerState::checkScope(PeerSession session, QString path, bool newPath, bool strict) {
    if (!session.scope || !session.realScope)
        co_return;
    const QString parent = QFileInfo(path).path();
    // A new path must lie below a shared folder, not be one. With /r/a shared, creating /r/a/x
    // passes, while creating /r/a fails: it is the root itself, and its parent /r is outside. An
    // existing /r/a passes unless `strict`.
    if (!within(*session.scope, path, strict || newPath) && !(newPath && within(*session.scope, parent)))
        throw FileSystemException(kNotShared);
    // Resolving links touches the disk, which may be a slow or hung mount.
    const QString resolve = newPath ? parent : path;
    auto work = [resolve] { return paths::realPathOrAsWritten(resolve); };
    const QString real = co_await inWorker(std::move(work));
    // Catches a link inside a shared folder that leads out of it. For a new path `real` is the
    // parent, which may be the shared folder itself, so `strict` does not apply to it.
    if (!within(*session.realScope, real, strict && !newPath))
        throw FileSystemException(kNotShared);
}

// Turns a path from the wire into an absolute one under the root, or throws. Without a session
// only the checks for the whole device apply, not the scope.
Task<QString> PeerServerState::path(QString wirePath, std::optional<PeerSession> session, bool strict) {
    const QStringList parts = wirePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Refusing each part that starts with a dot covers "." and ".." as well as hidden names.
    const bool malformed = !wirePath.startsWith(QLatin1Char('/')) || wirePath.contains(QLatin1Char('\\')) ||
                           std::any_of(parts.begin(), parts.end(),
                                       [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
    if (malformed)
        throw FileSystemException(QStringLiteral("Invalid path"));
    const QString root = m_files.root();
    // The leading slash is cut because QDir::filePath returns an absolute path unchanged instead
    // of placing it under the root.
    const QString full = co_await m_files.checked(QDir(root).filePath(wirePath.mid(1)));
    if (SecurityUtils::isPrivate(full, root))
        throw FileSystemException(QStringLiteral("This location is private"));
    if (session)
        co_await checkScope(*session, full, false, strict);
    co_return full;
}

QString PeerServerState::addressText(const QHostAddress& address) {
    if (address.isNull())
        return QStringLiteral("unknown");
    bool v4 = false;
    // The flag decides, not the number: a failed conversion gives 0, which is also a valid IPv4
    // value.
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : address.toString();
}

// The way back from path(): an absolute path in the form used on the wire.
QString PeerServerState::relative(const QString& absolute) const {
    return QLatin1Char('/') + paths::relativePath(absolute, m_files.root());
}

QJsonObject PeerServerState::entry(const LocalEntry& item, const QString& root) {
    return {
        {QStringLiteral("path"), QLatin1Char('/') + paths::relativePath(item.path, root)},
        {QStringLiteral("directory"), item.isDirectory},
        {QStringLiteral("size"), item.size},
        {QStringLiteral("modified"), item.modified.toString(Qt::ISODateWithMs)},
    };
}

} // namespace parvolan
