// Sessions of paired devices: their life, their permission and the folders they may reach.

#include "app/services/peer/server/secure_peer_service.h"
#include "app/core/async/task.h"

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

// The path with its links resolved; a path that does not exist is compared as written.
QString realPathOf(const QString& path) {
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

bool hiddenBelow(const QString& path, const QString& root) {
    const QString relative = QDir(root).relativeFilePath(path);
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

struct ScopeOutcome {
    bool wholeDevice = false;
    QStringList scope;
    QStringList realScope;
    std::optional<FileSystemException> failure;
};

ScopeOutcome scopeIn(QString root, QStringList paths) {
    ScopeOutcome out;
    QStringList kept;
    try {
        for (const QString& path : paths.mid(0, SecurePeerService::kScopeLimit)) {
            QString checked;
            try {
                checked = LocalFilesService::checkedIn(root, path);
            } catch (const FileSystemException& e) {
                // Nothing there (or a link to nothing): that path is simply not shared.
                if (e.osError() == ENOENT)
                    continue;
                throw;
            }
            if (checked == root) {
                out.wholeDevice = true;
                return out;
            }
            if (hiddenBelow(checked, root) || !QFileInfo::exists(checked))
                continue;
            kept.append(checked);
        }
    } catch (const FileSystemException& e) {
        out.failure = e;
        return out;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) { return a.size() < b.size(); });
    for (const QString& path : kept) {
        if (!SecurePeerService::within(out.scope, path))
            out.scope.append(path);
    }
    for (const QString& path : out.scope)
        out.realScope.append(realPathOf(path));
    return out;
}

} // namespace

QString SecurePeerService::openSession(PeerSession session) {
    const QString token = keepSession(std::move(session));
    emitChanges();
    return token;
}

QString SecurePeerService::keepSession(PeerSession session) {
    const QString token = secret();
    m_sessions.insert(token, std::move(session));
    return token;
}

void SecurePeerService::revoke(const QString& token) {
    m_sessions.remove(token);
    for (auto it = invitesInUse.begin(); it != invitesInUse.end();)
        it = (*it)->sessionToken == token ? invitesInUse.erase(it) : std::next(it);
    viewerEvents.remove(token);
    for (const QString& id : inboxGrants.keys()) {
        const auto grant = inboxGrants.value(id);
        if (grant && grant->token == token)
            finishInbox(id);
    }
    const auto disconnected = [] {
        return std::make_exception_ptr(FileSystemException(QStringLiteral("Device disconnected")));
    };
    for (const auto& offer : std::as_const(joinedOffers)) {
        if (offer->token == token) {
            offer->answered.completeError(disconnected());
            offer->fetched.completeError(disconnected());
        }
    }
    for (const auto& open : std::as_const(viewerOpens)) {
        if (open->token == token)
            open->acknowledged.completeError(disconnected());
    }
    for (auto it = receivedPreviews.begin(); it != receivedPreviews.end();)
        it = it->token == token ? receivedPreviews.erase(it) : std::next(it);
    for (const auto& answer : openFileAnswers.take(token)) {
        answer->waiter.complete();
        if (answer->endNow)
            answer->endNow();
    }
    newCode();
    emitChanges();
}

void SecurePeerService::pruneExpired() {
    const QDateTime limit = now().addSecs(-kIdleLimitSeconds);
    QStringList expired;
    for (const QString& token : m_sessions.tokens()) {
        if (m_sessions.find(token)->lastSeen < limit)
            expired.append(token);
    }
    for (const QString& token : expired)
        revoke(token);
}

Task<std::pair<std::optional<QStringList>, std::optional<QStringList>>>
SecurePeerService::scopeOf(std::optional<QStringList> paths) {
    using Result = std::pair<std::optional<QStringList>, std::optional<QStringList>>;
    if (!paths)
        co_return Result{};
    QFuture<ScopeOutcome> scoping = QtConcurrent::run(&scopeIn, m_files.root(), *paths);
    const ScopeOutcome outcome = co_await scoping;
    if (outcome.failure)
        throw *outcome.failure;
    if (outcome.wholeDevice)
        co_return Result{};
    if (outcome.scope.isEmpty())
        throw FileSystemException(QStringLiteral("Nothing to share"));
    co_return Result{outcome.scope, outcome.realScope};
}

bool SecurePeerService::within(const QStringList& roots, const QString& path, bool strict) {
    for (const QString& root : roots) {
        if (!strict && path == root)
            return true;
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        if (path.size() > prefix.size() && path.startsWith(prefix))
            return true;
    }
    return false;
}

Task<void> SecurePeerService::checkScope(PeerSession session, QString path, bool newPath, bool strict) {
    if (!session.scope || !session.realScope)
        co_return;
    const QString parent = QFileInfo(path).path();
    if (!within(*session.scope, path, strict || newPath) && !(newPath && within(*session.scope, parent)))
        throw FileSystemException(kNotShared);
    const QString real = realPathOf(newPath ? parent : path);
    if (!within(*session.realScope, real, strict && !newPath))
        throw FileSystemException(kNotShared);
}

Task<QString> SecurePeerService::path(QString wirePath, std::optional<PeerSession> session, bool strict) {
    const QStringList parts = wirePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool malformed = !wirePath.startsWith(QLatin1Char('/')) || wirePath.contains(QLatin1Char('\\')) ||
                           std::any_of(parts.begin(), parts.end(),
                                       [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
    if (malformed)
        throw FileSystemException(QStringLiteral("Invalid path"));
    const QString root = m_files.root();
    const QString full = co_await m_files.checked(QDir(root).filePath(wirePath.mid(1)));
    if (SecurityUtils::isPrivate(full, root))
        throw FileSystemException(QStringLiteral("This location is private"));
    if (session)
        co_await checkScope(*session, full, false, strict);
    co_return full;
}

QString SecurePeerService::relative(const QString& absolute) const {
    const QString rel = QDir(m_files.root()).relativeFilePath(absolute);
    return rel == QLatin1String(".") ? QStringLiteral("/") : QLatin1Char('/') + rel;
}

QJsonObject SecurePeerService::entry(const LocalEntry& item, const QString& root) {
    const QString rel = QDir(root).relativeFilePath(item.path);
    return {
        {QStringLiteral("path"), rel == QLatin1String(".") ? QStringLiteral("/") : QLatin1Char('/') + rel},
        {QStringLiteral("directory"), item.isDirectory},
        {QStringLiteral("size"), item.size},
        {QStringLiteral("modified"), item.modified.toString(Qt::ISODateWithMs)},
    };
}

} // namespace parvolan
