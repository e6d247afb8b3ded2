/*
 * Changes the shared folder on behalf of browsers: copying, moving, renaming, creating folders and
 * deleting. Each handler reads a JSON body through readObject, checks its fields, and hands the
 * disk work to a worker, which returns an OpAnswer for the handler to send. Paths go through
 * checkedWebPath, which returns a resolved path or throws. Deletion alone is split: its paths are
 * checked while the request waits, and the removal then runs detached. The m_changed callback,
 * where set, tells the owner after copies, moves, successful renames and finished deletions.
 */
#include "app/services/file_server/web_file_ops_feature.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/paths.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"
#include "app/services/files/local_files_changes.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace parvolan {

namespace {

const QString kWebFileOpsFeatureTag = QStringLiteral("FileServerService");
// For the routes that carry lists of paths: copy, move and delete. Rename and create-dir carry two
// short texts and get the 64 KiB limit below.
constexpr qsizetype kLargeBody = 16 * 1024 * 1024;
constexpr qsizetype kSmallBody = 64 * 1024;
constexpr int kCopyNames = 1000;

// What a worker hands back, so that the response is written by the handler and not from the
// worker's thread. Many refusals keep status 200 and report through success in the body.
struct OpAnswer {
    int status = 200;
    QJsonObject body;
};

QJsonObject failure(const QString& error) {
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

QString base() {
    return paths::normalisedAbsolute(ConfigService::basePath());
}

bool startsWithBase(const QString& path) {
    return paths::isWithin(path, base());
}

// lstat looks at the link itself and does not follow it, so a link whose target is missing still
// counts as a link. A path that cannot be examined gives false.
bool isLink(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// "<stem> - Copy<n><ext>" for n = 1, 2, …; a folder keeps its whole name as the stem.
QString copyName(const QString& name, bool isDirectory, int n) {
    // The dot must not be the first character: "a.txt" gives "a - Copy1.txt", but ".profile" has
    // its dot at 0 and gives ".profile - Copy1". Only the last extension is split off, so
    // "x.tar.gz" gives "x.tar - Copy1.gz". For the folder "v1.2" dot is -1 and the result is "v1.2
    // - Copy1".
    const qsizetype dot = isDirectory ? -1 : name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    return QStringLiteral("%1 - Copy%2%3").arg(stem).arg(n).arg(ext);
}

// Places the item under its own name in `folder`, or the first free copy name. Each try is
// exclusive, so two requests aimed at one name at the same moment never share it. Answers the
// path it took.
QString placeUnderFreeName(const QString& source, const QString& folder, const QString& name, bool isDirectory, bool move) {
    // n = 0 tries the plain name and 1 to 1000 the copy names, so 1001 tries in all. Placing and
    // testing are one step in placeNoReplace; a separate check for a free name would leave a gap
    // in which another request could take it.
    for (int n = 0; n <= kCopyNames; ++n) {
        const QString candidate = folder + u'/' + (n == 0 ? name : copyName(name, isDirectory, n));
        // Each candidate is checked anew, since it is a different path from the one before it.
        const QString target = WebFileOpsFeature::checkedWebPath(candidate, true);
        if (localchanges::placeNoReplace(source, target, move))
            return candidate;
    }
    throw std::runtime_error("Unable to generate unique filename after 1000 attempts");
}

// Whether `destination` is `source` or lies inside it, by path or by the same folder on disk.
bool isSameOrInside(const QString& source, const QString& destination) {
    // The comparison by path catches "/s/a" into "/s/a/b" without touching the disk. Both sides
    // are normalised first, so that extra slashes or dots do not hide the match.
    if (paths::isWithin(paths::normalised(destination), paths::normalised(source)))
        return true;
    struct stat sourceInfo {};
    if (::stat(QFile::encodeName(source).constData(), &sourceInfo) != 0)
        return false;
    // Climbs from the destination to the root, comparing device and inode at each step. This finds
    // the source when the same folder is reached by another path, such as through a link or a bind
    // mount. A step that cannot be examined is passed over. The destination must be absolute,
    // because apart from a match the loop ends only at "/".
    for (QString current = destination;; current = paths::parentOf(current)) {
        struct stat info {};
        if (::stat(QFile::encodeName(current).constData(), &info) == 0 && info.st_dev == sourceInfo.st_dev &&
            info.st_ino == sourceInfo.st_ino)
            return true;
        if (current == u"/")
            return false;
    }
}

QStringList textsOf(const QJsonValue& value) {
    // A missing key gives an empty list, which the handlers report as missing input, while a value
    // of another kind throws. Inside the list, items that are not strings are dropped: ["a", 3,
    // "b"] gives "a" and "b".
    if (!value.isUndefined() && !value.isArray())
        throw std::runtime_error("expected a list");
    QStringList texts;
    for (const QJsonValue& item : value.toArray()) {
        if (item.isString())
            texts << item.toString();
    }
    return texts;
}

// Keeps absent and empty apart: a missing or null key gives nullopt, "" gives an empty string, and
// any other kind of value throws.
std::optional<QString> textOf(const QJsonObject& body, QStringView key) {
    const QJsonValue value = body.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw std::runtime_error("expected a text");
    return value.toString();
}

// Copies or moves each item into the destination folder; per-item failures are reported, never
// fatal. Runs in a worker.
OpAnswer transferItems(const QStringList& items, const QString& destination, bool move) {
    // The destination is settled once, before any item is touched, so a bad one refuses the whole
    // request and nothing is half done.
    QString dest;
    try {
        dest = WebFileOpsFeature::checkedWebPath(destination);
    } catch (const SecurityException& e) {
        // Refused like a destination outside the root, in this route's own JSON words.
        LoggingService::warning(QStringLiteral("Refused %1 destination %2: %3")
                                    .arg(move ? QStringLiteral("move") : QStringLiteral("copy"), destination, e.message()),
                                kWebFileOpsFeatureTag);
        return {403, failure(QStringLiteral("Access denied"))};
    }
    if (!QFileInfo(dest).isDir())
        return {400, failure(QStringLiteral("Destination folder does not exist"))};
    if (!startsWithBase(dest))
        return {403, failure(QStringLiteral("Access denied"))};
    const QString verb = move ? QStringLiteral("move") : QStringLiteral("copy");
    QJsonArray done;
    QStringList errors;
    for (const QString& item : items) {
        // Each item has its own try, so one that fails adds a line to errors and the loop goes on
        // to the next.
        try {
            // A move passes entry as true, to act on the named item itself even if it is a link. A
            // copy passes false and works from the path that validateAndSanitizePath returns.
            const QString src = WebFileOpsFeature::checkedWebPath(item, move);
            if (!startsWithBase(src)) {
                errors << QStringLiteral("Access denied: ") + item;
                continue;
            }
            // The root passes the test above, since a path counts as lying within itself, so it
            // has to be refused separately.
            if (src == base()) {
                errors << QStringLiteral("Cannot %1 base directory").arg(verb);
                continue;
            }
            // The name comes from the path that was asked for, so what lands in the destination is
            // called what the user saw, even if src resolved to something else.
            const QString name = paths::lastName(item);
            const QFileInfo info(src);
            // exists follows links and is false for one whose target is missing. Testing for a
            // link first lets such a link still be moved.
            const bool link = move && isLink(src);
            if (!link && !info.exists()) {
                errors << QStringLiteral("Not found: ") + item;
                continue;
            }
            const bool isDirectory = info.isDir();
            // Copying a folder into itself would keep finding its own output. A moved link is
            // exempt, because only the link changes place and not the folder it points to.
            if (isDirectory && !link && isSameOrInside(src, dest)) {
                errors << QStringLiteral("Cannot %1 \"%2\" into itself").arg(verb, name);
                continue;
            }
            // Copying "a.txt" into the folder it is already in finds the plain name taken and ends
            // as "a - Copy1.txt".
            const QString target = placeUnderFreeName(src, destination, name, isDirectory, move);
            // Records the path as the page sent it, so that the page can match it with its own
            // list.
            done.append(item);
            LoggingService::info(QStringLiteral("%1 %2: %3 -> %4")
                                     .arg(move ? QStringLiteral("Moved") : QStringLiteral("Copied"),
                                          link          ? QStringLiteral("link")
                                          : isDirectory ? QStringLiteral("folder")
                                                        : QStringLiteral("file"),
                                          item, target),
                                 kWebFileOpsFeatureTag);
        } catch (const SecurityException& e) {
            errors << QStringLiteral("Failed to %1 %2: %3").arg(verb, item, e.message());
        } catch (const std::exception& e) {
            LoggingService::error(QStringLiteral("Error %1ing %2")
                                      .arg(move ? QStringLiteral("mov") : QStringLiteral("copy"), item),
                                  kWebFileOpsFeatureTag, e);
            errors << QStringLiteral("Failed to %1 %2: %3").arg(verb, item, QString::fromUtf8(e.what()));
        }
    }
    // success means that no item failed. With three items and one failure, the list of done items
    // holds two, errors holds one, success is false and the status is still 200, so a caller must
    // read the lists to learn what did change.
    QJsonObject body{{QStringLiteral("success"), errors.isEmpty()},
                     {move ? QStringLiteral("movedItems") : QStringLiteral("copiedItems"), done},
                     {QStringLiteral("errors"), QJsonArray::fromStringList(errors)}};
    if (!errors.isEmpty())
        body.insert(QStringLiteral("error"), errors.join(QStringLiteral(", ")));
    return {200, body};
}

OpAnswer renameItem(const QString& oldPath, const QString& newName) {
    // With entry true, renaming a link concerns the link and not its target.
    const QString old = WebFileOpsFeature::checkedWebPath(oldPath, true);
    if (!startsWithBase(old)) {
        LoggingService::warning(QStringLiteral("Attempted to rename outside base path: ") + oldPath,
                                kWebFileOpsFeatureTag);
        return {403, failure(QStringLiteral("Access denied"))};
    }
    if (old == base())
        return {400, failure(QStringLiteral("Cannot rename base directory"))};
    // The new path is built from the parent of the path asked for: "/s/docs/a.txt" with "b.txt"
    // gives "/s/docs/b.txt". It is then checked in its own right before anything on disk changes.
    const QString newPath = paths::parentOf(paths::normalised(oldPath)) + u'/' + newName;
    const QString target = WebFileOpsFeature::checkedWebPath(newPath, true);
    if (!isLink(old) && !QFileInfo::exists(old))
        return {404, failure(QStringLiteral("File or folder not found"))};
    // An occupied name is noticed by the rename step itself, not by an earlier test, so an
    // existing item is not replaced even if it appears at the last moment.
    if (!localchanges::placeNoReplace(old, target, true))
        return {200, failure(QStringLiteral("A file or folder with this name already exists"))};
    LoggingService::info(QStringLiteral("Renamed: %1 -> %2").arg(oldPath, newPath), kWebFileOpsFeatureTag);
    return {200, {{QStringLiteral("success"), true}, {QStringLiteral("newPath"), newPath}}};
}

OpAnswer makeFolder(const QString& parentPath, const QString& dirName) {
    const QString newPath = paths::normalised(parentPath) + u'/' + dirName;
    const QString resolved = WebFileOpsFeature::checkedWebPath(newPath);
    if (!startsWithBase(resolved)) {
        LoggingService::warning(QStringLiteral("Attempted to create directory outside base path: ") + newPath,
                                kWebFileOpsFeatureTag);
        return {403, failure(QStringLiteral("Access denied"))};
    }
    // mkdir both tests and creates, so of two requests for one name a single one succeeds and the
    // other gets EEXIST. It makes one level only: a missing parent fails and ends in the exception
    // below. The process umask narrows the 0777 mode.
    if (::mkdir(QFile::encodeName(resolved).constData(), 0777) != 0) {
        if (errno == EEXIST)
            return {200, failure(QStringLiteral("Directory already exists"))};
        throw std::runtime_error(std::strerror(errno));
    }
    LoggingService::info(QStringLiteral("Created directory: ") + newPath, kWebFileOpsFeatureTag);
    return {200, {{QStringLiteral("success"), true}, {QStringLiteral("path"), newPath}}};
}

struct DeleteResult {
    QStringList deleted;
    QStringList errors;
};

// Runs some time after the paths were accepted, so each is resolved again against the root just
// before removal. An item that fails adds to errors and does not stop the rest.
DeleteResult deleteItems(const QStringList& accepted, const QString& root) {
    DeleteResult result;
    for (const QString& path : accepted) {
        try {
            const auto resolved = SecurityUtils::validateAndSanitizePath(path, root, false);
            // Both sides are normalised before comparing, so another spelling of the root is
            // refused as well.
            if (!resolved || paths::normalised(*resolved) == paths::normalised(root))
                throw SecurityException(QStringLiteral("Cannot delete shared root"));
            const QFileInfo info(*resolved);
            bool gone = false;
            // Links are tested before folders because isDir follows links. In the other order, a
            // link to a folder would go to the recursive branch.
            if (info.isSymLink() || info.isFile())
                gone = QFile::remove(*resolved);
            else if (info.isDir())
                gone = QDir(*resolved).removeRecursively();
            else {
                result.errors << QStringLiteral("Not found: ") + path;
                continue;
            }
            // Throwing sends the failure through the handler below, which adds the path to the
            // message. A recursive removal that returns false may already have deleted part of the
            // folder.
            if (!gone)
                throw std::runtime_error("the item could not be removed");
            result.deleted << path;
        } catch (const SecurityException& e) {
            result.errors << QStringLiteral("Failed to delete %1: %2").arg(path, e.message());
        } catch (const std::exception& e) {
            result.errors << QStringLiteral("Failed to delete %1: %2").arg(path, QString::fromUtf8(e.what()));
        }
    }
    return result;
}

} // namespace

// The callback may be empty, so each use tests it before calling.
WebFileOpsFeature::WebFileOpsFeature(std::function<void()> changed)
    : m_changed(std::move(changed)) {}

// Gives a resolved path or throws SecurityException, so callers need not handle an empty result.
// The textual test comes first and refuses a path outside the root before the validators are
// asked. entry chooses the validator: true for operations on the directory entry itself, false for
// those that work with what the path leads to.
QString WebFileOpsFeature::checkedWebPath(const QString& path, bool entry) {
    const QString root = ConfigService::basePath();
    if (!paths::isWithin(paths::normalisedAbsolute(path), paths::normalisedAbsolute(root)))
        throw SecurityException(QStringLiteral("Path outside shared storage"));
    const auto checked = entry ? SecurityUtils::validateEntryPath(path, root) : SecurityUtils::validateAndSanitizePath(path, root);
    if (!checked)
        throw SecurityException(QStringLiteral("Invalid path"));
    return *checked;
}

QList<WebRouteRow> WebFileOpsFeature::routes() {
    // Binds a member function to this object and to exactly one HTTP method. The rows hold this,
    // so the feature must outlive them.
    const auto row = [this](QByteArray method, QString path, Task<void> (WebFileOpsFeature::*handler)(WebCall)) {
        return WebRouteRow{webRule(path, {method}), [this, handler](WebCall call) { return (this->*handler)(call); }};
    };
    return {
        row("POST", QStringLiteral("/api/create-dir"), &WebFileOpsFeature::createFolder),
        row("DELETE", QStringLiteral("/api/delete"), &WebFileOpsFeature::remove),
        row("POST", QStringLiteral("/api/rename"), &WebFileOpsFeature::rename),
        row("POST", QStringLiteral("/api/move"), &WebFileOpsFeature::move),
        row("POST", QStringLiteral("/copy"), &WebFileOpsFeature::copy),
    };
}

// When it returns nullopt the error response has already been sent, so the caller must return
// without writing another.
Task<std::optional<QJsonObject>> WebFileOpsFeature::readObject(WebCall call, qsizetype limit) {
    const WebJsonRead body = co_await readWebJsonObject(*call.request, limit);
    // tooLarge is one of the faults, so it has to be tested before the general test below, which
    // would report it as a plain 400.
    if (body.fault == WebJsonFault::tooLarge) {
        const QJsonObject tooLarge = failure(QStringLiteral("Request too large"));
        co_await sendWebJson(*call.response, 413, tooLarge);
        co_return std::nullopt;
    }
    if (body.fault) {
        const QJsonObject invalid = failure(QStringLiteral("Invalid request"));
        co_await sendWebJson(*call.response, 400, invalid);
        co_return std::nullopt;
    }
    co_return body.object;
}

Task<void> WebFileOpsFeature::copy(WebCall call) {
    const std::optional<QJsonObject> body = co_await readObject(call, kLargeBody);
    if (!body)
        co_return;
    // textsOf and textOf throw on a value of the wrong kind. Nothing here catches that, so it
    // leaves the handler before any file is touched.
    const QStringList items = textsOf(body->value(u"items"));
    const std::optional<QString> destination = textOf(*body, u"destination");
    if (items.isEmpty() || !destination) {
        const QJsonObject missing = failure(QStringLiteral("Missing items or destination"));
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    // The lambda holds copies of the items and the destination and does not refer to this
    // coroutine's variables from the other thread.
    std::function<OpAnswer()> work = [items, destination] { return transferItems(items, *destination, false); };
    const OpAnswer answer = co_await inWorker(std::move(work));
    // Called whatever the answer says: a transfer with errors reports success false although other
    // items may have been copied.
    if (m_changed)
        m_changed();
    co_await sendWebJson(*call.response, answer.status, answer.body);
}

// The counterpart of copy, with its own key names in the body and with true for move, which also
// makes links move as links.
Task<void> WebFileOpsFeature::move(WebCall call) {
    const std::optional<QJsonObject> body = co_await readObject(call, kLargeBody);
    if (!body)
        co_return;
    const QStringList items = textsOf(body->value(u"sourcePaths"));
    const std::optional<QString> destination = textOf(*body, u"destinationPath");
    if (items.isEmpty() || !destination) {
        const QJsonObject missing = failure(QStringLiteral("Missing sourcePaths or destinationPath"));
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    std::function<OpAnswer()> work = [items, destination] { return transferItems(items, *destination, true); };
    const OpAnswer answer = co_await inWorker(std::move(work));
    if (m_changed)
        m_changed();
    co_await sendWebJson(*call.response, answer.status, answer.body);
}

Task<void> WebFileOpsFeature::rename(WebCall call) {
    const std::optional<QJsonObject> body = co_await readObject(call, kSmallBody);
    if (!body)
        co_return;
    const std::optional<QString> oldPath = textOf(*body, u"oldPath");
    // A missing name and an empty one are treated alike and both end in the 400 below.
    const QString newName = textOf(*body, u"newName").value_or(QString());
    OpAnswer answer;
    if (!oldPath || newName.isEmpty()) {
        answer = {400, failure(QStringLiteral("Missing oldPath or newName"))};
    } else if (newName.contains(u'/') || newName.contains(u'\\') || newName.contains(QStringLiteral(".."))) {
        // A separator would turn a rename into a move to another folder. The test for two dots
        // looks anywhere in the name, so "a..b.txt" is refused too.
        answer = {400, failure(QStringLiteral("Invalid name"))};
    } else {
        std::function<OpAnswer()> work = [oldPath, newName] { return renameItem(*oldPath, newName); };
        answer = co_await inWorker(std::move(work));
        // Unlike a copy, a rename either happens as a whole or not at all, so the callback runs
        // only on success.
        if (answer.body.value(u"success").toBool() && m_changed)
            m_changed();
    }
    co_await sendWebJson(*call.response, answer.status, answer.body);
}

Task<void> WebFileOpsFeature::createFolder(WebCall call) {
    const std::optional<QJsonObject> body = co_await readObject(call, kSmallBody);
    if (!body)
        co_return;
    const std::optional<QString> parentPath = textOf(*body, u"parentPath");
    const QString dirName = textOf(*body, u"dirName").value_or(QString());
    OpAnswer answer;
    if (!parentPath || dirName.isEmpty()) {
        answer = {400, failure(QStringLiteral("Missing parentPath or dirName"))};
    } else if (dirName.contains(u'/') || dirName.contains(u'\\') || dirName.contains(QStringLiteral(".."))) {
        // The name must be a single path part, because makeFolder joins it to the parent with a
        // slash.
        answer = {400, failure(QStringLiteral("Invalid directory name"))};
    } else {
        std::function<OpAnswer()> work = [parentPath, dirName] { return makeFolder(*parentPath, dirName); };
        answer = co_await inWorker(std::move(work));
    }
    co_await sendWebJson(*call.response, answer.status, answer.body);
}

Task<void> WebFileOpsFeature::remove(WebCall call) {
    const std::optional<QJsonObject> body = co_await readObject(call, kLargeBody);
    if (!body)
        co_return;
    const QStringList items = textsOf(body->value(u"paths"));
    if (items.isEmpty()) {
        const QJsonObject missing = failure(QStringLiteral("Missing paths"));
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    // Splits the request into paths to delete and messages for those refused, so one bad path does
    // not hold up the others.
    struct Accepted {
        QStringList paths;
        QStringList errors;
    };
    std::function<Accepted()> check = [items] {
        Accepted out;
        for (const QString& item : items) {
            try {
                // entry is true so that deleting a link is about the link and not the place it
                // points to.
                const QString resolved = checkedWebPath(item, true);
                if (!startsWithBase(resolved)) {
                    LoggingService::warning(QStringLiteral("Attempted to delete outside base path: ") + item,
                                            kWebFileOpsFeatureTag);
                    out.errors << QStringLiteral("Access denied: ") + item;
                } else if (resolved == base()) {
                    out.errors << QStringLiteral("Cannot delete base directory: ") + item;
                } else {
                    // The resolved path is kept, not the one that was sent; deleteItems and the
                    // paths list in the answer both use it.
                    out.paths << resolved;
                }
            } catch (const std::exception& e) {
                LoggingService::debug(QStringLiteral("Refused delete path: ") + QString::fromUtf8(e.what()),
                                      kWebFileOpsFeatureTag);
                out.errors << QStringLiteral("Invalid path: ") + item;
            }
        }
        return out;
    };
    const Accepted accepted = co_await inWorker(std::move(check));
    // The deletion outlives the request: the browser learns of it from the next listing.
    startDetached(
        [](QStringList paths, QString root, std::function<void()> changed) -> Task<void> {
            // This lambda captures nothing and takes all it needs as parameters by value.
            // Parameters are copied into the coroutine's frame and last until it ends, whereas
            // captures would die with the temporary lambda at its first suspension. As changed is
            // a copy too, the work does not reach back into the feature.
            std::function<DeleteResult()> work = [paths, root] { return deleteItems(paths, root); };
            const DeleteResult result = co_await inWorker(std::move(work));
            for (const QString& path : result.deleted)
                LoggingService::info(QStringLiteral("Deleted: ") + path, kWebFileOpsFeatureTag);
            for (const QString& error : result.errors)
                LoggingService::warning(QStringLiteral("Delete error: ") + error, kWebFileOpsFeatureTag);
            // Runs after the whole batch, even if some or all of its items failed.
            if (changed)
                changed();
        }(accepted.paths, ConfigService::basePath(), m_changed),
        kWebFileOpsFeatureTag);
    // success says only that the work was started. Of three paths with one refused, paths lists
    // two and validationErrors one; if all were refused, paths is empty and success is still true.
    // Failures during the removal itself go to the log and not to the browser.
    const QJsonObject started{{QStringLiteral("success"), true},
                              {QStringLiteral("message"), QStringLiteral("Deletion started in background")},
                              {QStringLiteral("paths"), QJsonArray::fromStringList(accepted.paths)},
                              {QStringLiteral("validationErrors"), QJsonArray::fromStringList(accepted.errors)}};
    co_await sendWebJson(*call.response, 200, started);
}

} // namespace parvolan
