/*
 * Answers two read-only browser requests: a folder's contents and a file-name search below the
 * storage root. A listing request has its path checked in a worker, then the folder's
 * accessibility tested, then a bounded read done in a second worker run; only after that are the
 * entries filtered, sorted and written as JSON. A search takes the shared index of the root and
 * keeps the files whose name contains the query. The helpers for times, MIME types and thumbnail
 * links work on values alone, without opening a file, and the folder routes use them too.
 */
#include "app/services/file_server/web_files_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/files/local_files_listing.h"
#include "app/services/files/local_files_service.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

namespace parvolan {

namespace {

const QString kWebFilesFeatureTag = QStringLiteral("FileServerService");
// The bound applies while the folder is being read, before sorting. A folder with 1500 entries
// therefore gives the first 1000 the file system returned, put in order afterwards, not the first
// 1000 by name.
constexpr int kListingLimit = 1000;
constexpr qsizetype kSearchHits = 500;

// Expects the extension in lower case with its dot, since the lookup is exact; webThumbnailHint
// lowers it first.
bool hasThumbnailKind(const QString& extension) {
    static const QSet<QString> kinds{
        QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
        QStringLiteral(".webp"), QStringLiteral(".bmp"), QStringLiteral(".mp4"), QStringLiteral(".mkv"),
        QStringLiteral(".avi"), QStringLiteral(".mov"), QStringLiteral(".wmv"), QStringLiteral(".flv"),
        QStringLiteral(".webm"), QStringLiteral(".m4v"), QStringLiteral(".3gp"), QStringLiteral(".ogv"),
        QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".pdf"), QStringLiteral(".apk")};
    return kinds.contains(extension);
}

} // namespace

// The conversion to local time comes first because the text carries no zone. An invalid time gives
// an empty string.
QString webIsoTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Matches by name alone, so the file need not exist or be readable. `extension` matters only when
// the table knows no better than the default type, and must be in lower case with its dot.
QString webMimeType(const QString& name, const QString& extension) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault())
        return type.name();
    if (extension == u".opus")
        return QStringLiteral("audio/opus");
    if (extension == u".mkv")
        return QStringLiteral("video/x-matroska");
    if (extension == u".ogg")
        return QStringLiteral("audio/ogg");
    if (extension == u".webm")
        return QStringLiteral("video/webm");
    return QStringLiteral("application/octet-stream");
}

namespace {

// The folder a browser asked for, checked in a worker: its real path inside the root, or
// nothing for an empty answer. Throws SecurityException for anything outside or private.
Task<std::optional<QString>> checkedFolder(QString asked) {
    // Runs on another thread, so it holds its own copy of the path. Both an empty path and "/"
    // stand for the storage root, which lets a browser open the top folder without knowing its
    // real location.
    std::function<std::optional<QString>()> work = [asked] {
        const QString root = ConfigService::basePath();
        return SecurityUtils::validateAndSanitizePath(asked.isEmpty() || asked == u"/" ? root : asked, root);
    };
    std::optional<QString> checked = co_await inWorker(std::move(work));
    co_return checked;
}

// The first entries of the folder in the file system's order, read in a worker; it reads no
// further into a large folder than the answer's bound.
Task<LocalListing> listedFolder(QString folder) {
    // Root and home are read before the hand-over and copied into the closure. The folder goes
    // through checkedIn again right before it is read, because the request has been suspended
    // several times since its first check.
    const QString root = ConfigService::basePath();
    const QString home = LocalFilesListing::normalisedHome();
    std::function<LocalListing()> work = [root, folder, home] {
        return LocalFilesListing::listFolder(LocalFilesService::checkedIn(root, folder), kListingLimit, home);
    };
    LocalListing listing = co_await inWorker(std::move(work));
    co_return listing;
}

} // namespace

QString webThumbnailHint(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Searches the bare file name, so a dot in a parent folder does not count: "/a.b/c" has no
    // extension here.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || !hasThumbnailKind(name.mid(dot).toLower()))
        return {};
    // Encoding the whole path keeps characters such as "&" or "#" in a name from ending the query
    // value. "/DCIM/My Pic.JPG" becomes "/thumbnail?file=%2FDCIM%2FMy%20Pic.JPG".
    return QStringLiteral("/thumbnail?file=") + QString::fromLatin1(QUrl::toPercentEncoding(path, "!~*'()"));
}

QList<WebRouteRow> WebFilesFeature::routes() {
    return {
        {webRule(QStringLiteral("/files")), &WebFilesFeature::files},
        {webRule(QStringLiteral("/search-everywhere"), {}, false, QStringLiteral("query")), &WebFilesFeature::search},
    };
}

// Status 400 is kept for a path that yields no folder. A missing or unreadable folder still
// answers 200 with an empty "files" and an "error" text, so a client has to look at "error" and
// not at the status alone.
Task<void> WebFilesFeature::files(WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const std::optional<QString> folder = co_await checkedFolder(asked);
    if (!folder) {
        LoggingService::warning(QStringLiteral("Invalid path in files request: ") + asked,
                                kWebFilesFeatureTag);
        const QJsonObject invalid{{QStringLiteral("error"), QStringLiteral("Invalid path parameter")}};
        co_await sendWebJson(*call.response, 400, invalid);
        co_return;
    }
    const bool exists = co_await SecurityUtils::validateDirectoryAccess(*folder);
    if (!exists) {
        LoggingService::warning(QStringLiteral("Directory not found or inaccessible: ") + *folder,
                                kWebFilesFeatureTag);
        const QJsonObject missing{{QStringLiteral("files"), QJsonArray()},
                                  {QStringLiteral("error"), QStringLiteral("Folder not found or inaccessible")}};
        co_await sendWebJson(*call.response, 200, missing);
        co_return;
    }
    // The shared listing leaves out hidden names, links and private places already.
    LocalListing listing;
    // C++ does not allow co_await inside a catch handler, so the handler just sets this flag and
    // the answer is sent after it.
    bool unreadable = false;
    try {
        listing = co_await listedFolder(*folder);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Error reading directory contents: ") +
                                    QString::fromUtf8(e.what()),
                                kWebFilesFeatureTag);
        unreadable = true;
    }
    if (unreadable) {
        const QJsonObject failed{{QStringLiteral("files"), QJsonArray()},
                                 {QStringLiteral("error"), QStringLiteral("Error reading directory")}};
        co_await sendWebJson(*call.response, 200, failed);
        co_return;
    }
    LocalEntries& entries = listing.entries;
    const QString root = ConfigService::basePath();
    // Entries dropped here are not replaced by later ones, so the list can be shorter than the
    // bound while "truncated" is still true.
    entries.removeIf([&](const LocalEntry& e) { return SecurityUtils::isPrivate(e.path, root); });
    // Folders come first, then names without regard to case. The stable sort leaves "A.txt" and
    // "a.txt" in the order they were read.
    std::stable_sort(entries.begin(), entries.end(), [](const LocalEntry& a, const LocalEntry& b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return a.lowerName < b.lowerName;
    });
    QJsonArray list;
    for (const LocalEntry& entry : entries) {
        QJsonObject item{{QStringLiteral("name"), entry.name},
                         {QStringLiteral("path"), entry.path},
                         {QStringLiteral("isDirectory"), entry.isDirectory},
                         {QStringLiteral("size"), entry.isDirectory ? 0 : entry.size}};
        // Folders carry neither "modified" nor "thumbnail", and their size is written as 0 instead
        // of being measured.
        if (!entry.isDirectory) {
            item.insert(QStringLiteral("modified"), webIsoTime(entry.modified));
            if (const QString hint = webThumbnailHint(entry.path); !hint.isEmpty())
                item.insert(QStringLiteral("thumbnail"), hint);
        }
        list.append(item);
    }
    // "truncated" tells the browser that the folder holds more than the answer shows.
    const QJsonObject body{{QStringLiteral("files"), list}, {QStringLiteral("truncated"), listing.cut}};
    co_await sendWebJson(*call.response, 200, body, kNoCacheHeaders);
}

Task<void> WebFilesFeature::search(WebCall call) {
    const QString query = call.request->query().queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded).trimmed();
    if (query.isEmpty()) {
        const QJsonObject missing{{QStringLiteral("error"), QStringLiteral("Query parameter is required")}};
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    LoggingService::info(QStringLiteral("Searching everywhere for: ") + query, kWebFilesFeatureTag);
    // Both sides are in lower case, so the match ignores case. It is a plain substring test
    // without wildcards: "port" finds "Report.pdf".
    const QString needle = query.toLower();
    const QString root = ConfigService::basePath();
    const LocalFilesService service(root);
    // The shared walk is bounded and leaves out hidden and private places.
    const LocalEntries everything = co_await service.index();
    QList<LocalEntry> hits;
    for (const LocalEntry& entry : everything) {
        if (entry.isDirectory || !entry.lowerName.contains(needle) || SecurityUtils::isPrivate(entry.path, root))
            continue;
        hits.append(entry);
        // Stops at the bound in index order, before the sort by name, so a very common query shows
        // the first 500 matches met.
        if (hits.size() >= kSearchHits)
            break;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.lowerName < b.lowerName; });
    QJsonArray list;
    for (const LocalEntry& entry : hits) {
        // "modified" is a number of milliseconds since the epoch here, while the folder listing
        // writes local time as text.
        list.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                {QStringLiteral("path"), entry.path},
                                {QStringLiteral("size"), entry.size},
                                {QStringLiteral("formattedSize"), LocalFilesService::formatSize(entry.size)},
                                {QStringLiteral("modified"), entry.modified.toMSecsSinceEpoch()},
                                {QStringLiteral("extension"), entry.extension},
                                {QStringLiteral("mimeType"), webMimeType(entry.name, entry.extension)}});
    }
    // The second figure is the size of the whole index result, even when the loop above stopped
    // early.
    LoggingService::info(QStringLiteral("Search complete: Found %1 files (scanned %2 files)")
                             .arg(hits.size())
                             .arg(everything.size()),
                         kWebFilesFeatureTag);
    co_await sendWebJson(*call.response, 200, list, kNoCacheHeaders);
}

} // namespace parvolan
