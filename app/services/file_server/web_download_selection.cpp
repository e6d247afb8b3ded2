// Downloads of a selection: every file of the chosen files and folders as its own download.
// No archive is ever built, so the archive routes answer as for an empty registry.

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_download_feature.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("FileServerService");
constexpr qsizetype kSelectionBodyLimit = 16 * 1024 * 1024;

QJsonObject linkRecord(const QString& name, const QString& path) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("url"), QStringLiteral("/download?file=") + QString::fromLatin1(QUrl::toPercentEncoding(path, "!~*'()"))},
            {QStringLiteral("path"), path}};
}

// The files below `folder`, deepest folders last, without hidden names, private places or
// links; false when the walk ran out of budget.
bool filesBelow(const QString& folder, int& budget, QJsonArray& out) {
    const QString root = ConfigService::basePath();
    QStringList stack{folder};
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        QDir dir(current);
        if (!dir.exists()) {
            LoggingService::warning(QStringLiteral("Could not access directory: %1").arg(current), kTag);
            continue;
        }
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                        QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName().startsWith(u'.') || SecurityUtils::isPrivate(entry.absoluteFilePath(), root) ||
                entry.isSymLink())
                continue;
            if (!entry.isDir() && !entry.isFile())
                continue;
            if (--budget < 0)
                return false;
            if (entry.isDir())
                stack << entry.absoluteFilePath();
            else
                out.append(linkRecord(entry.fileName(), entry.absoluteFilePath()));
        }
    }
    return true;
}

const QJsonObject kTooMany{{QStringLiteral("success"), false},
                           {QStringLiteral("error"), QStringLiteral("More than 5000 files and folders. Pick a smaller folder or fewer items.")}};

} // namespace

std::optional<QJsonArray> WebDownloadFeature::selectionDownloads(const QJsonArray& items, int budget) {
    if (items.size() > budget)
        return std::nullopt;
    QJsonArray out;
    for (const QJsonValue& value : items) {
        if (--budget < 0)
            return std::nullopt;
        const QJsonObject item = value.toObject();
        const QString asked = item.value(u"path").toString();
        try {
            const std::optional<QString> path = SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
            if (!path)
                continue;
            const QFileInfo info(*path);
            if (!info.exists())
                continue;
            const QString name = item.value(u"name").isString() ? item.value(u"name").toString() : info.fileName();
            if (!info.isDir()) {
                out.append(linkRecord(name, *path));
            } else if (!filesBelow(*path, budget, out)) {
                return std::nullopt;
            }
        } catch (const SecurityException& e) {
            LoggingService::warning(QStringLiteral("Download item refused: ") + e.message(), kTag);
        }
    }
    return out;
}

Task<void> WebDownloadFeature::downloadSelection(WebCall call) {
    const std::optional<QString> body = co_await readWebBody(*call.request, kSelectionBodyLimit);
    if (!body) {
        const QJsonObject tooLarge{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Request too large")}};
        co_await sendWebJson(*call.response, 413, tooLarge);
        co_return;
    }
    const QUrlQuery form(QString(*body).replace(u'+', u' '));
    const QString itemsText = form.queryItemValue(QStringLiteral("items"), QUrl::FullyDecoded);
    const QJsonArray items = QJsonDocument::fromJson(itemsText.toUtf8()).array();
    if (itemsText.isEmpty() || items.isEmpty()) {
        co_await sendWebText(*call.response, 400, "No items selected");
        co_return;
    }
    auto work = [items] { return selectionDownloads(items); };
    std::optional<QJsonArray> downloads;
    QByteArray failure;
    try {
        downloads = co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error preparing individual downloads"), kTag, e);
        failure = QByteArray("Error preparing downloads: ") + e.what();
    }
    if (!failure.isEmpty()) {
        co_await sendWebText(*call.response, 500, failure);
        co_return;
    }
    if (!downloads) {
        co_await sendWebJson(*call.response, 200, kTooMany);
        co_return;
    }
    const QJsonObject answer{{QStringLiteral("success"), true},
                             {QStringLiteral("type"), QStringLiteral("individual_downloads")},
                             {QStringLiteral("downloads"), *downloads},
                             {QStringLiteral("totalFiles"), downloads->size()},
                             {QStringLiteral("message"), QStringLiteral("Individual downloads ready")}};
    co_await sendWebJson(*call.response, 200, answer);
}

Task<void> WebDownloadFeature::archiveProgress(WebCall call) {
    const QJsonObject idle{{QStringLiteral("zipId"), QJsonValue::Null},
                           {QStringLiteral("progress"), 0.0},
                           {QStringLiteral("status"), QStringLiteral("idle")},
                           {QStringLiteral("totalFiles"), 0},
                           {QStringLiteral("processedFiles"), 0},
                           {QStringLiteral("currentFile"), QString()}};
    co_await sendWebJson(*call.response, 200, idle);
}

Task<void> WebDownloadFeature::archiveDownload(WebCall call) {
    co_await sendWebText(*call.response, 404, "ZIP file not found or expired");
}

Task<void> WebDownloadFeature::archiveCancel(WebCall call) {
    if (!call.request->query().hasQueryItem(QStringLiteral("id"))) {
        co_await sendWebText(*call.response, 400, "Missing ZIP ID");
        co_return;
    }
    const QJsonObject cancelled{{QStringLiteral("success"), true}, {QStringLiteral("message"), QStringLiteral("ZIP creation cancelled")}};
    co_await sendWebJson(*call.response, 200, cancelled);
}

} // namespace parvolan
