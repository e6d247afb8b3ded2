#include "app/services/file_server/web_pages_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/services/file_server/web/web_pages.h"
#include "app/services/file_server/web_reply.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace parvolan {

namespace {

// What the page's scripts read of this host: where the storage starts and what to call it.
QJsonObject hostDescription(const QString& root) {
    return {{QStringLiteral("rootPath"), root},
            {QStringLiteral("hostKind"), QStringLiteral("computer")},
            {QStringLiteral("deviceNoun"), QStringLiteral("computer")},
            {QStringLiteral("places"), QJsonArray()}};
}

} // namespace

QList<WebRouteRow> WebPagesFeature::routes() {
    return {
        {webRule(QStringLiteral("/"), {"GET", "HEAD"}), &WebPagesFeature::rootPage},
        {webRule(QStringLiteral("/browse"), {"GET", "HEAD"}), &WebPagesFeature::browsePage},
    };
}

Task<void> WebPagesFeature::rootPage(WebCall call) {
    co_await sendFolderPage(call, ConfigService::basePath());
}

Task<void> WebPagesFeature::browsePage(WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    // The same full path check as every other route that takes a path: a private or outside
    // folder throws SecurityException, which the server answers 403.
    std::function<std::optional<QString>()> work = [asked] {
        const QString root = ConfigService::basePath();
        return SecurityUtils::validateAndSanitizePath(asked.isEmpty() ? root : asked, root);
    };
    const std::optional<QString> folder = co_await inWorker(std::move(work));
    if (!folder) {
        co_await sendWebText(*call.response, 400, "Invalid path parameter");
        co_return;
    }
    const bool isFolder = co_await SecurityUtils::validateDirectoryAccess(*folder);
    if (!isFolder) {
        co_await sendWebText(*call.response, 404, "Folder not found");
        co_return;
    }
    co_await sendFolderPage(call, *folder);
}

Task<void> WebPagesFeature::sendFolderPage(WebCall call, QString folder) {
    const QByteArray page = WebPages::folderPage(hostDescription(ConfigService::basePath()), folder);
    for (const auto& [name, value] : kNoCacheHeaders)
        call.response->setHeader(name, value);
    co_await call.response->send(200, "text/html; charset=utf-8", page);
}

} // namespace parvolan
