/*
 * Serves the folder page and the desktop page of the web file server, both built from a JSON
 * description of the host. The root and browse routes meet in one sender, browse only after its
 * path has been checked and found to be a folder; the desktop route builds its own page. The host
 * description is gathered anew in a worker for each page, and the pages go out with no-cache
 * headers.
 */
#include "app/services/file_server/web_pages_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/services/file_server/web/web_pages.h"
#include "app/services/file_server/web_reply.h"

#include <QJsonArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

namespace parvolan {

namespace {

// The usual places come from the user's folder settings on disk, so this runs in a worker.
QJsonObject hostDescriptionNow() {
    const QString root = ConfigService::basePath();
    QJsonArray places;
    // The desktop's user folders with their own names, as the window's sidebar offers them:
    // only those that are there, and none that is the home itself (a folder switched off).
    const QStandardPaths::StandardLocation usual[] = {
        QStandardPaths::DesktopLocation,  QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
        QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,    QStandardPaths::MusicLocation};
    for (const QStandardPaths::StandardLocation location : usual) {
        const QString path = QDir::cleanPath(QStandardPaths::writableLocation(location));
        // Both sides are cleaned before comparing, so a trailing slash such as "/home/u/" against
        // "/home/u" does not hide that they are the same folder.
        if (path.isEmpty() || path == QDir::cleanPath(root) || !QFileInfo(path).isDir())
            continue;
        places.append(QJsonObject{{QStringLiteral("name"), QFileInfo(path).fileName()}, {QStringLiteral("path"), path}});
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The received folder is only composed here, neither created nor checked: a download folder
    // "/home/u/Downloads" gives "/home/u/Downloads/Parvolan". Without a download folder it is
    // placed under the root.
    return {{QStringLiteral("rootPath"), root},
            {QStringLiteral("hostKind"), QStringLiteral("computer")},
            {QStringLiteral("deviceNoun"), QStringLiteral("computer")},
            {QStringLiteral("receivedPath"), QDir(downloads.isEmpty() ? root : downloads).filePath(QStringLiteral("Parvolan"))},
            {QStringLiteral("places"), places}};
}

} // namespace

Task<QJsonObject> webHostDescription() {
    std::function<QJsonObject()> work = &hostDescriptionNow;
    QJsonObject host = co_await inWorker(std::move(work));
    co_return host;
}

QList<WebRouteRow> WebPagesFeature::routes() {
    return {
        {webRule(QStringLiteral("/"), {"GET", "HEAD"}), &WebPagesFeature::rootPage},
        {webRule(QStringLiteral("/browse"), {"GET", "HEAD"}), &WebPagesFeature::browsePage},
        {webRule(QStringLiteral("/desktop")), &WebPagesFeature::desktopPage},
    };
}

// The root comes from the configuration rather than from the request, so it goes to the sender
// without the checks browsePage makes.
Task<void> WebPagesFeature::rootPage(WebCall call) {
    co_await sendFolderPage(call, ConfigService::basePath());
}

Task<void> WebPagesFeature::browsePage(WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    // The same full path check as every other route that takes a path: a private or outside
    // folder throws SecurityException, which the server answers 403.
    std::function<std::optional<QString>()> work = [asked] {
        // A missing or empty path parameter means the root, which then passes through the same
        // check.
        const QString root = ConfigService::basePath();
        return SecurityUtils::validateAndSanitizePath(asked.isEmpty() ? root : asked, root);
    };
    const std::optional<QString> folder = co_await inWorker(std::move(work));
    if (!folder) {
        co_await sendWebText(*call.response, 400, "Invalid path parameter");
        co_return;
    }
    // The path check does not settle that a folder is there, so this second step tells a wrong
    // path (400) from an absent folder (404).
    const bool isFolder = co_await SecurityUtils::validateDirectoryAccess(*folder);
    if (!isFolder) {
        co_await sendWebText(*call.response, 404, "Folder not found");
        co_return;
    }
    co_await sendFolderPage(call, *folder);
}

// Callers must have settled that `folder` may be shown, since nothing is checked here. `folder` is
// taken by value so it stays valid across the awaits.
Task<void> WebPagesFeature::sendFolderPage(WebCall call, QString folder) {
    const QJsonObject host = co_await webHostDescription();
    const QByteArray page = WebPages::folderPage(host, folder);
    // The headers have to be in place before send, which starts the response.
    for (const auto& [name, value] : kNoCacheHeaders)
        call.response->setHeader(name, value);
    co_await call.response->send(200, "text/html; charset=utf-8", page);
}

Task<void> WebPagesFeature::desktopPage(WebCall call) {
    const QJsonObject host = co_await webHostDescription();
    const QByteArray page = WebPages::desktopPage(host);
    // An empty page means the desktop page could not be loaded. This is tested before any header
    // is set, so the error text goes out without the page's headers.
    if (page.isEmpty()) {
        co_await sendWebText(*call.response, 500, "Error loading desktop environment: the page is not packaged");
        co_return;
    }
    for (const auto& [name, value] : kNoCacheHeaders)
        call.response->setHeader(name, value);
    co_await call.response->send(200, "text/html; charset=utf-8", page);
}

} // namespace parvolan
