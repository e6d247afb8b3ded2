/*
 * Turns the browser's HTTP requests about copying to a paired device into calls on one shared
 * WebPeerCopy, and its results and refusals into JSON. A copy request passes through body, shape,
 * count and file checks before a job starts, so WebPeerCopy receives checked file paths. Status
 * and cancel requests then find that job by its id together with the caller's owner value. The
 * handlers are static coroutines that hold their own reference to the WebPeerCopy, which is the
 * state they share.
 */
#include "app/services/file_server/peer_copy/web_peer_copy_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/services/file_server/web_file_ops_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace parvolan {

namespace {

// Spread over 500 paths, the most one request may name, this leaves about 33,500 for each path.
constexpr qsizetype kStartBodyLimit = 16'777'216;
// A job is polled while it changes, so a cached answer would show old progress.
const WebHeaders kCopyHeaders = {{"Cache-Control", "no-store"}};

// Takes its arguments by reference, so await it in the expression that calls it: a temporary
// message lives until that expression ends.
Task<void> refuse(http::Response& response, int status, const QString& message) {
    const QJsonObject body{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}};
    co_await sendWebJson(response, status, body, kCopyHeaders);
}

// Shared by start, status and cancel, so they all report a job in the same shape. A null job gives
// 404.
Task<void> answerJob(http::Response& response, const std::shared_ptr<const WebPeerCopyJob>& job) {
    if (!job) {
        co_await refuse(response, 404, QStringLiteral("That copy is no longer here"));
        co_return;
    }
    QJsonObject body{{QStringLiteral("success"), true}};
    const QJsonObject keys = job->toJson();
    // The job's keys go beside "success" at the top level, not in a nested object. A job key of
    // the same name would replace it.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        body.insert(it.key(), it.value());
    co_await sendWebJson(response, 200, body, kCopyHeaders);
}

// The chosen files as real paths inside the storage root: a directory, a missing file or a place
// outside or private refuses the whole request.
struct PickedFiles {
    // Complete when neither field below is set; after a refusal it holds just the files checked
    // before the bad one.
    QStringList files;
    std::optional<QString> refusal; // 400
    bool denied = false;            // 403
};

// Stops at the first path that fails, so at most one of refusal and denied is set. It queries the
// disk for each path, which is why start runs it in a worker.
PickedFiles pickedFiles(const QStringList& paths) {
    PickedFiles picked;
    const QString root = ConfigService::basePath();
    QStringList distinct = paths;
    // Compares the text as sent and keeps the first of equal paths, so the browser's order
    // survives.
    distinct.removeDuplicates();
    for (const QString& path : std::as_const(distinct)) {
        try {
            // cleanPath folds "a/../b" into "b", so the test sees where the text leads. Throwing
            // takes the same way out as a SecurityException from checkedWebPath, and the browser
            // gets one answer for both.
            if (SecurityUtils::isPrivate(QDir::cleanPath(path), root))
                throw SecurityException(QStringLiteral("Private location"));
            const QString checked = WebFileOpsFeature::checkedWebPath(path);
            const QFileInfo info(checked);
            // Must come before the isFile test, which a directory also fails: it would then be
            // reported as no longer here.
            if (info.isDir()) {
                picked.refusal = QStringLiteral("Only files can be copied to another device");
                return picked;
            }
            if (!info.isFile()) {
                picked.refusal = QStringLiteral("%1 is no longer here").arg(info.fileName());
                return picked;
            }
            // Keeps the path that checkedWebPath returned, not the browser's text, so the job
            // works on what was checked.
            picked.files.append(checked);
        } catch (const SecurityException&) {
            picked.denied = true;
            return picked;
        }
    }
    return picked;
}

} // namespace

WebPeerCopyFeature::WebPeerCopyFeature(std::shared_ptr<WebPeerCopy> copies) : m_copies(std::move(copies)) {}

// Each lambda captures the shared pointer, not this, and passes it by value into the coroutine. A
// request still running therefore keeps the WebPeerCopy alive without needing this feature object.
QList<WebRouteRow> WebPeerCopyFeature::routes() {
    const std::shared_ptr<WebPeerCopy> copies = m_copies;
    return {
        {webRule(QStringLiteral("/api/peer-targets"), {"GET"}), [copies](WebCall call) { return targets(copies, call); }},
        {webRule(QStringLiteral("/api/peer-folders"), {"GET"}), [copies](WebCall call) { return folders(copies, call); }},
        {webRule(QStringLiteral("/api/copy-to-peer"), {"POST"}), [copies](WebCall call) { return start(copies, call); }},
        {webRule(QStringLiteral("/api/copy-to-peer/status"), {"GET"}),
         [copies](WebCall call) { return status(copies, call); }},
        {webRule(QStringLiteral("/api/copy-to-peer/cancel"), {"POST"}),
         [copies](WebCall call) { return cancel(copies, call); }},
    };
}

// Nothing is awaited after stopAll, so completion of this task does not show that each job has
// ended.
Task<void> WebPeerCopyFeature::serverStopped() {
    m_copies->stopAll();
    co_return;
}

// Jobs are matched by owner, so this id must be the same text that start received as call.owner.
void WebPeerCopyFeature::browserForgotten(const QString& id) {
    m_copies->stopOwnedBy({id});
}

// A browser without edit access gets a 200 with canCopy false and no devices. With edit access but
// nothing paired, canCopy is true and the list is empty, so the page can tell the two apart.
Task<void> WebPeerCopyFeature::targets(std::shared_ptr<WebPeerCopy> copies, WebCall call) {
    const bool edit = call.browser && call.browser->permission == WebPermission::edit;
    QJsonArray devices;
    if (edit) {
        for (const WebPeerTarget& target : copies->targets())
            devices.append(target.toJson());
    }
    const QJsonObject body{{QStringLiteral("canCopy"), edit}, {QStringLiteral("devices"), devices}};
    co_await sendWebJson(*call.response, 200, body, kCopyHeaders);
}

Task<void> WebPeerCopyFeature::folders(std::shared_ptr<WebPeerCopy> copies, WebCall call) {
    const QUrlQuery& query = call.request->query();
    const QString device = query.queryItemValue(QStringLiteral("device"), QUrl::FullyDecoded);
    // The top folder stands in just for a missing parameter; "path=" passes an empty string on.
    const QString path = query.hasQueryItem(QStringLiteral("path"))
                             ? query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded)
                             : QStringLiteral("/");
    // co_await is not allowed inside a catch block, so the refusal is copied out and sent after
    // it. Other exceptions leave the handler.
    std::optional<WebPeerCopyException> refusal;
    QJsonObject listing;
    try {
        listing = co_await copies->folders(device, path);
    } catch (const WebPeerCopyException& e) {
        refusal = e;
    }
    if (refusal) {
        co_await refuse(*call.response, refusal->status(), refusal->message());
        co_return;
    }
    listing.insert(QStringLiteral("success"), true);
    co_await sendWebJson(*call.response, 200, listing, kCopyHeaders);
}

// Checks run from cheap to costly: body, shape, count, then the disk, and last the device through
// copies->start. Each failure answers and returns, so no job exists unless all of them passed.
Task<void> WebPeerCopyFeature::start(std::shared_ptr<WebPeerCopy> copies, WebCall call) {
    const WebJsonRead read = co_await readWebJsonObject(*call.request, kStartBodyLimit);
    if (read.fault == WebJsonFault::tooLarge) {
        const QJsonObject tooLarge{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Request too large")}};
        co_await sendWebJson(*call.response, 413, tooLarge, kCopyHeaders);
        co_return;
    }
    // Any other fault leaves the object empty, which the shape check below refuses.
    const QJsonObject& body = read.object;
    const QJsonValue pathsValue = body.value(u"paths");
    const QJsonValue deviceValue = body.value(u"device");
    const QJsonValue folderValue = body.value(u"folder");
    QStringList paths;
    // A missing key reads as undefined, which is allowed for the folder but not for the device or
    // paths.
    bool shaped = pathsValue.isArray() && !pathsValue.toArray().isEmpty() && deviceValue.isString() &&
                  (folderValue.isUndefined() || folderValue.isNull() || folderValue.isString());
    // toArray gives an empty array for other types, so the loop is harmless then. For ["/a", 5]
    // the number becomes an empty string, but shaped turns false and the list is dropped.
    for (const QJsonValue& path : pathsValue.toArray()) {
        shaped = shaped && path.isString();
        paths.append(path.toString());
    }
    if (!shaped) {
        co_await refuse(*call.response, 400, QStringLiteral("Pick one or more files"));
        co_return;
    }
    // Counts before duplicates are removed: 501 copies of one path are refused, 500 are accepted.
    if (paths.size() > WebPeerCopy::kFileLimit) {
        co_await refuse(*call.response, 400, QStringLiteral("Copy up to 500 files at a time"));
        co_return;
    }
    auto pickWork = [paths] { return pickedFiles(paths); };
    const PickedFiles picked = co_await inWorker(std::move(pickWork));
    if (picked.denied) {
        co_await refuse(*call.response, 403, QStringLiteral("Access denied"));
        co_return;
    }
    if (picked.refusal) {
        co_await refuse(*call.response, 400, *picked.refusal);
        co_return;
    }
    // A missing or null folder becomes nullopt, while an empty string still counts as a folder and
    // is left for copies->start to judge.
    const std::optional<QString> folder = folderValue.isString() ? std::optional<QString>(folderValue.toString()) : std::nullopt;
    std::optional<WebPeerCopyException> refusal;
    std::shared_ptr<const WebPeerCopyJob> job;
    try {
        job = co_await copies->start(deviceValue.toString(), folder, call.owner, picked.files);
    } catch (const WebPeerCopyException& e) {
        refusal = e;
    }
    if (refusal) {
        co_await refuse(*call.response, refusal->status(), refusal->message());
        co_return;
    }
    co_await answerJob(*call.response, job);
}

// The owner goes along with the id, and a null result gives the 404 of answerJob whatever its
// cause.
Task<void> WebPeerCopyFeature::status(std::shared_ptr<WebPeerCopy> copies, WebCall call) {
    const QString id = call.request->query().queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    co_await answerJob(*call.response, copies->job(id, call.owner));
}

Task<void> WebPeerCopyFeature::cancel(std::shared_ptr<WebPeerCopy> copies, WebCall call) {
    const WebJsonRead read = co_await readWebJsonObject(*call.request, 65'536);
    // A body that names no job stops none: the answer is the one for an unknown job.
    const QString id = read.object.value(u"id").toString();
    // stop is a plain call that is not awaited, so the reply shows the job as it stands at that
    // moment; later states come from polling.
    co_await answerJob(*call.response, copies->stop(id, call.owner));
}

} // namespace parvolan
