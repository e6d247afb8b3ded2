/*
 * Serves single files to browsers, either as an attachment or for display in the page, and sets up
 * the routes for archives. Both single-file handlers take a path from the query, have checkedFile
 * resolve it in a worker, answer 400 or 404 when that fails, and otherwise set headers before
 * http::serveFile sends the content. They differ in how the type is chosen, in caching and in byte
 * ranges. The archive handlers share one WebArchives object, which is swept when the feature is
 * built and again when the server stops.
 */
#include "app/services/file_server/web_download_feature.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_file.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QUrl>

namespace parvolan {

namespace {

const QString kWebDownloadFeatureTag = QStringLiteral("FileServerService");
// 1024 * 1024 is 1,048,576 bytes, or 1 MiB; inlineFile passes it to serveFile as openRangePiece.
constexpr qint64 kOpenRangePiece = 1024 * 1024;

// The file a browser asked for, checked in a worker: its real path inside the root, or nothing
// when the path is empty or names no regular file. Throws SecurityException.
struct CheckedFile {
    // The two fields tell the failures apart: no path leads to 400, and a path with exists false
    // leads to 404.
    std::optional<QString> path;
    bool exists = false;
};

// The path is taken by value and copied into the lambda, because the coroutine suspends and the
// work runs on another thread; a reference could outlive the caller's string.
Task<CheckedFile> checkedFile(QString asked) {
    std::function<CheckedFile()> work = [asked] {
        CheckedFile out;
        out.path = SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
        // The test for a path comes first, so an empty optional is not dereferenced. isFile is
        // false for a folder, so asking for one ends as not found.
        out.exists = out.path && QFileInfo(*out.path).isFile();
        return out;
    };
    CheckedFile checked = co_await inWorker(std::move(work));
    co_return checked;
}

} // namespace

// Looks up the lower-cased text after the last dot of the whole path, so "/s/A.JPG" gives "jpg"
// and image/jpeg. For "/s/v1.2/readme" the last dot is in the folder name, the key becomes
// "2/readme", and the lookup falls back to application/octet-stream, as it does for a path without
// a dot.
QByteArray WebDownloadFeature::inlineType(const QString& path) {
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("jpg"), "image/jpeg"},        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("png"), "image/png"},         {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("bmp"), "image/bmp"},         {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("heic"), "image/heic"},       {QStringLiteral("heif"), "image/heif"},
        {QStringLiteral("svg"), "image/svg+xml"},     {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("webm"), "video/webm"},       {QStringLiteral("avi"), "video/x-msvideo"},
        {QStringLiteral("mov"), "video/quicktime"},   {QStringLiteral("mkv"), "video/x-matroska"},
        {QStringLiteral("wmv"), "video/x-ms-wmv"},    {QStringLiteral("flv"), "video/x-flv"},
        {QStringLiteral("m4v"), "video/x-m4v"},       {QStringLiteral("3gp"), "video/3gpp"},
        {QStringLiteral("ogv"), "video/ogg"},         {QStringLiteral("mpg"), "video/mpeg"},
        {QStringLiteral("mpeg"), "video/mpeg"},       {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("m4a"), "audio/mp4"},         {QStringLiteral("aac"), "audio/aac"},
        {QStringLiteral("wav"), "audio/wav"},         {QStringLiteral("flac"), "audio/flac"},
        {QStringLiteral("ogg"), "audio/ogg"},         {QStringLiteral("wma"), "audio/x-ms-wma"},
        {QStringLiteral("opus"), "audio/opus"},       {QStringLiteral("pdf"), "application/pdf"},
    };
    const QString lower = path.toLower();
    const qsizetype dot = lower.lastIndexOf(u'.');
    if (dot < 0)
        return "application/octet-stream";
    return types.value(lower.mid(dot + 1), "application/octet-stream");
}

QByteArray WebDownloadFeature::downloadType(const QString& path) {
    static const QMimeDatabase database;
    // MatchExtension goes by the name alone and does not read the file, so this call needs no
    // worker.
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // isDefault is true for application/octet-stream, the database's answer for an unknown
    // extension. Only then are the suffixes below tried, so they do not override an installed
    // entry.
    if (type.isValid() && !type.isDefault())
        return type.name().toLatin1();
    const QString lower = path.toLower();
    if (lower.endsWith(u".opus"))
        return "audio/opus";
    if (lower.endsWith(u".mkv"))
        return "video/x-matroska";
    if (lower.endsWith(u".ogg"))
        return "audio/ogg";
    if (lower.endsWith(u".webm"))
        return "video/webm";
    return "application/octet-stream";
}

// The archives are held by shared_ptr so that a running coroutine can keep them alive on its own.
// The constructor cannot await, so the sweep is started detached and may still be running when the
// first request comes in.
WebDownloadFeature::WebDownloadFeature(WebArchivesOptions archives)
    : m_archives(std::make_shared<WebArchives>(std::move(archives))) {
    // What a killed run left behind goes before this run makes anything.
    startDetached(m_archives->sweep(), kWebDownloadFeatureTag);
}

// The first two handlers are static and need no object. The other four use m_archives through the
// captured this, so the feature must outlive the rows.
QList<WebRouteRow> WebDownloadFeature::routes() {
    return {
        {webRule(QStringLiteral("/download"), {}, true, QStringLiteral("file")), &WebDownloadFeature::download},
        {webRule(QStringLiteral("/file"), {}, true, QStringLiteral("path")), &WebDownloadFeature::inlineFile},
        {webRule(QStringLiteral("/download-multiple"), {}, true), [this](WebCall call) { return downloadSelection(call); }},
        {webRule(QStringLiteral("/zip-progress"), {}, true), [this](WebCall call) { return archiveProgress(call); }},
        {webRule(QStringLiteral("/download-zip"), {}, true), [this](WebCall call) { return archiveDownload(call); }},
        {webRule(QStringLiteral("/cancel-zip"), {}, true), [this](WebCall call) { return archiveCancel(call); }},
    };
}

Task<void> WebDownloadFeature::serverStopped() {
    // The local copy keeps the archives alive until the sweep finishes, even if the feature is
    // destroyed while this coroutine is suspended.
    const std::shared_ptr<WebArchives> archives = m_archives;
    co_await archives->sweep();
}

Task<void> WebDownloadFeature::download(WebCall call) {
    // FullyDecoded turns percent escapes back into characters, so "a%20b.txt" is looked up as "a
    // b.txt". A plus sign stays a plus sign, which is why links must write spaces as %20.
    const QString asked = call.request->query().queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded);
    LoggingService::info(QStringLiteral("Download request - Raw path: ") + asked, kWebDownloadFeatureTag);
    // A SecurityException thrown in checkedFile is not caught here; it passes through this
    // coroutine to whatever awaits it.
    const CheckedFile file = co_await checkedFile(asked);
    if (!file.path) {
        LoggingService::warning(QStringLiteral("Invalid file path in download request: ") + asked,
                                kWebDownloadFeatureTag);
        co_await sendWebText(*call.response, 400, "Invalid file path");
        co_return;
    }
    if (!file.exists) {
        LoggingService::warning(QStringLiteral("File not found or inaccessible: ") + *file.path,
                                kWebDownloadFeatureTag);
        co_await sendWebText(*call.response, 404, "File not found or inaccessible");
        co_return;
    }
    const QByteArray type = downloadType(*file.path);
    http::Response& response = *call.response;
    // Headers have to be set before serveFile starts the response. The suggested name is the last
    // part of the checked path, without its folders.
    response.setHeader("Content-Disposition", contentDisposition("attachment", QFileInfo(*file.path).fileName()));
    for (const auto& [name, value] : kNoCacheHeaders)
        response.setHeader(name, value);
    for (const auto& [name, value] : userFileHeaders(type))
        response.setHeader(name, value);
    // A download is always the whole file.
    http::ServeFileOptions whole;
    whole.ranges = false;
    co_await http::serveFile(*call.request, response, *file.path, type, whole);
}

Task<void> WebDownloadFeature::inlineFile(WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const CheckedFile file = co_await checkedFile(asked);
    if (!file.path) {
        LoggingService::warning(QStringLiteral("Invalid file path in inline file request: ") + asked,
                                kWebDownloadFeatureTag);
        co_await sendWebText(*call.response, 400, "Invalid file path");
        co_return;
    }
    if (!file.exists) {
        LoggingService::warning(QStringLiteral("File not found for inline serving: ") + *file.path,
                                kWebDownloadFeatureTag);
        co_await sendWebText(*call.response, 404, "File not found");
        co_return;
    }
    const QByteArray type = inlineType(*file.path);
    http::Response& response = *call.response;
    // 86400 seconds is one day. A file that changes under the same path may therefore be shown
    // from a cache for up to that long, unlike a download, which is sent with the no-cache
    // headers.
    response.setHeader("Cache-Control", "public, max-age=86400");
    for (const auto& [name, value] : userFileHeaders(type))
        response.setHeader(name, value);
    // Only a PDF gets a disposition here: "inline" keeps it in the viewer, while the file name
    // gives the viewer a name to save it under.
    if (type == "application/pdf")
        response.setHeader("Content-Disposition", contentDisposition("inline", QFileInfo(*file.path).fileName()));
    http::ServeFileOptions pieces;
    // Ranges keep their default here, unlike in download, since media elements ask for parts of a
    // file when the user seeks.
    pieces.openRangePiece = kOpenRangePiece;
    co_await http::serveFile(*call.request, response, *file.path, type, pieces);
}

} // namespace parvolan
