/*
 * Answers thumbnail requests by resolving the path, then choosing a source by file ending: the
 * preview service for images, the host for video frames and album art, a PDF renderer for
 * documents. Image and host pictures are looked up in memory, then in a disk folder, and are made
 * only when both miss; new ones are stored by a detached coroutine while the answer goes out. Host
 * work shares a limited number of slots. The feature may be destroyed during a wait, so coroutines
 * copy the shared m_alive flag beforehand and test it before they touch members again.
 */
#include "app/services/file_server/web_thumbnails_feature.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/files/previews.h"
#include "app/services/files/thumbnail_queue.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace parvolan {

namespace {

const QString kWebThumbnailsFeatureTag = QStringLiteral("FileServerService");
constexpr int kHostSide = 120;
constexpr int kHostQuality = 60;
constexpr int kPdfSide = 150;
// secondaryFrame waits while its caller holds a slot, so without a bound one stuck request would
// keep that slot from the others.
constexpr int kSecondaryWaitMs = 30'000;

// Lower case with the dot, the form that thumbExtensionOf returns. No ending stands in two of the
// three lists.
const QStringList kThumbImages{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".heic", ".heif", ".webp"};
const QStringList kThumbVideos{".mp4",  ".avi", ".mkv", ".mov", ".wmv", ".flv",
                               ".webm", ".m4v", ".3gp", ".ogv", ".mpg", ".mpeg"};
const QStringList kThumbAudios{".mp3", ".m4a", ".aac", ".ogg", ".wav", ".wma", ".flac", ".opus"};

// Sent with status 200 when an image has no thumbnail, so the page has something to draw.
const QByteArray kPictureIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">"
    "<path fill=\"#64B5F6\" d=\"M21 19V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2zM8.5 13.5l2.5 3 "
    "3.5-4.5 4.5 6H5l3.5-4.5z\"/></svg>";

// The caption goes into the markup as it stands, without escaping; pdfThumbnail passes only the
// fixed words "Document" and "Error".
QByteArray documentCard(const QString& caption) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"280\" viewBox=\"0 0 200 280\">"
               "<rect x=\"1\" y=\"1\" width=\"198\" height=\"278\" rx=\"12\" fill=\"#f8f8f8\" stroke=\"#ddd\"/>"
               "<rect x=\"40\" y=\"60\" width=\"120\" height=\"160\" fill=\"#fff\"/>"
               "<text x=\"100\" y=\"140\" text-anchor=\"middle\" font-family=\"sans-serif\" font-weight=\"bold\" "
               "font-size=\"48\" fill=\"#dc3545\">PDF</text>"
               "<text x=\"100\" y=\"170\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"12\" "
               "fill=\"#666\">%1</text>"
               "<circle cx=\"60\" cy=\"240\" r=\"8\" fill=\"#dc3545\"/><circle cx=\"100\" cy=\"240\" r=\"8\" "
               "fill=\"#dc3545\"/><circle cx=\"140\" cy=\"240\" r=\"8\" fill=\"#dc3545\"/></svg>")
        .arg(caption)
        .toUtf8();
}

// Gives the last ending in lower case with its dot: "Trip.Final.JPG" gives ".jpg". Only the file
// name is searched, so a dot in a folder's name does not count. Without a dot the result is empty,
// which matches no kind.
QString thumbExtensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName().toLower();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

// A hash of the path that stays the same from one run to the next: the disk cache relies on it.
QString pathHash(const QString& path) {
    // qHash would not do for names on disk, as Qt seeds it anew for each process.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    quint64 number = 0;
    // Joins the first eight digest bytes, highest first: the bytes 01 02 give 258 after two
    // rounds. The cast to quint8 matters because a char may be signed, and a byte such as 0xFF
    // would otherwise set all the higher bits too.
    for (int i = 0; i < 8; ++i)
        number = (number << 8) | static_cast<quint8>(digest[i]);
    return QString::number(number);
}

// What one look at the disk tells about a requested path.
struct FileStamp {
    std::optional<QString> path; // resolved; none: the path does not resolve
    bool exists = false;
    // Milliseconds since the epoch, 0 when there is no such file. It becomes part of the cache
    // key.
    qint64 modified = 0;
};

// Resolves the path and reads its facts in a single trip to the worker. A SecurityException thrown
// there comes out of the co_await, and thumbnail() turns it into 403; a path that does not resolve
// comes back as an empty path instead.
Task<FileStamp> stampOf(QString asked) {
    std::function<FileStamp()> work = [asked] {
        FileStamp out;
        out.path = SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
        if (!out.path)
            return out;
        const QFileInfo info(*out.path);
        out.exists = info.isFile();
        out.modified = out.exists ? info.lastModified().toMSecsSinceEpoch() : 0;
        return out;
    };
    FileStamp stamp = co_await inWorker(std::move(work));
    co_return stamp;
}

Task<void> sendPicture(http::Response& response, QByteArray type, QByteArray bytes, QByteArray cacheControl) {
    response.setHeader("Cache-Control", cacheControl);
    co_await response.send(200, type, std::move(bytes));
}

// Once returned, holds either the picture or a reason, never both.
struct PdfRender {
    std::optional<QByteArray> jpeg;
    QString failure;
};

// Runs on a worker. The cheap tests stand first: the size is checked before the document is
// loaded, and the page count before a page is drawn. A file exactly at a cap still passes.
PdfRender renderPdfPage(const QString& path) {
    PdfRender out;
    const qint64 size = QFileInfo(path).size();
    if (size > WebThumbnailsFeature::kPdfSizeCap) {
        LoggingService::warning(
            QStringLiteral("PDF over thumbnail size cap: %1 (%2 bytes)").arg(path).arg(size),
            kWebThumbnailsFeatureTag);
        out.failure = QStringLiteral("pdf-too-large-for-thumbnail");
        return out;
    }
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) {
        out.failure = QStringLiteral("pdf-not-readable");
        return out;
    }
    if (document.pageCount() > WebThumbnailsFeature::kPdfPageCap) {
        LoggingService::warning(
            QStringLiteral("PDF over page cap: %1 (%2 pages)").arg(path).arg(document.pageCount()),
            kWebThumbnailsFeatureTag);
        out.failure = QStringLiteral("pdf-too-many-pages");
        return out;
    }
    // A document without pages gives a null image, which the test below reports as a failed
    // render.
    const QImage page = document.pageCount() > 0 ? document.render(0, QSize(kPdfSide, kPdfSide)) : QImage();
    document.close();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (page.isNull() || !page.save(&buffer, "JPEG", 80)) {
        out.failure = QStringLiteral("pdf-render-failed");
        return out;
    }
    out.jpeg = bytes;
    return out;
}

// The second source for a video frame: asks the thumbnail queue, waits at most kSecondaryWaitMs
// for the name of the picture file, then reads that file on a worker. The result is nothing when
// the wait ends without a name or the file does not open.
Task<std::optional<QByteArray>> secondaryFrame(Thumbnails& thumbnails, QString path, qint64 modified) {
    // The host's thumbnailer keeps its picture as a file of its own; it is read, not removed.
    const ThumbRequest request = thumbnails.request(path, ThumbKind::video, modified, kHostSide);
    toolkit::Completer<std::optional<QString>> first;
    // Captures nothing on purpose. A coroutine lambda's captures live in the lambda object, which
    // is gone once this function ends, while the detached coroutine may still be waiting; its
    // parameters are copied into its own frame.
    auto forward = [](ThumbRequest waited, toolkit::Completer<std::optional<QString>> into) -> Task<void> {
        auto result = waited.result();
        const std::optional<QString> file = co_await std::move(result);
        into.complete(file);
    };
    startDetached(forward(request, first), kWebThumbnailsFeatureTag);
    // Waits on the completer, not on the request, so that the deadline can end the wait while the
    // forwarding goes on by itself.
    const std::optional<QString> file = co_await withDeadline(first, std::chrono::milliseconds(kSecondaryWaitMs), std::nullopt);
    // Empty both when the deadline passed and when the queue had no picture; the request is
    // cancelled either way.
    if (!file) {
        request.cancel();
        co_return std::nullopt;
    }
    const QString named = *file;
    auto reading = inWorker([named]() -> std::optional<QByteArray> {
        QFile thumb(named);
        if (!thumb.open(QIODevice::ReadOnly))
            return std::nullopt;
        return thumb.readAll();
    });
    co_return co_await std::move(reading);
}

} // namespace

// Both services are held by reference and not owned.
WebThumbnailsFeature::WebThumbnailsFeature(Thumbnails& thumbnails, FilePreviewService& previews,
                                           WebThumbnailsOptions options)
    : m_thumbnails(thumbnails)
    , m_previews(previews)
    , m_options(std::move(options)) {}

// The routes capture this, so they must not be called once the feature is gone. The two prefix
// rows also take longer paths that begin the same way, provided the query holds their key.
QList<WebRouteRow> WebThumbnailsFeature::routes() {
    return {
        {webRule(QStringLiteral("/thumbnail"), {}, true, QStringLiteral("file")), [this](WebCall call) { return thumbnail(call); }},
        {webRule(QStringLiteral("/metadata"), {}, true, QStringLiteral("files")), [this](WebCall call) { return metadata(call); }},
        {webRule(QStringLiteral("/clear-thumbnail-cache"), {"POST"}), [this](WebCall call) { return clearCache(call); }},
    };
}

// Drops only the copies in memory. The files on disk stay, and the next request loads its picture
// from there.
void WebThumbnailsFeature::trimMemory() { m_memory.clear(); }

QString WebThumbnailsFeature::thumbsFolder() const {
    if (!m_options.folder.isEmpty())
        return m_options.folder;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/thumbs");
}

// Told from the bytes, because the cache names each file .jpg whatever it holds. Whatever lacks
// the PNG signature is called JPEG.
QByteArray WebThumbnailsFeature::thumbnailMime(const QByteArray& bytes) {
    return bytes.size() >= 8 && bytes.startsWith("\x89PNG") ? QByteArray("image/png") : QByteArray("image/jpeg");
}

// Shows the two largest units and cuts off the rest: 3,725,000 ms is 3,725 s and gives "1h 2m",
// 65,000 ms gives "1m 5s", and 999 ms gives "0s".
QString WebThumbnailsFeature::formatDuration(qint64 milliseconds) {
    const qint64 seconds = milliseconds / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1h %2m").arg(h).arg(m);
    if (m > 0)
        return QStringLiteral("%1m %2s").arg(m).arg(s);
    return QStringLiteral("%1s").arg(s);
}

// Does nothing until the folder holds more than kTrimAbove, then removes files down to
// kTrimDownTo. The gap between the two keeps the next few saves from causing another trim. It
// touches no members, so it can run on a worker after the feature has gone.
void WebThumbnailsFeature::trimThumbnails(const QString& folder) {
    struct Kept {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<Kept> files;
    qint64 total = 0;
    // Only plain files directly in the folder count; links and subfolders are left alone.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        files.push_back({entry.absoluteFilePath(), entry.size(), entry.lastModified()});
        total += entry.size();
    }
    if (total <= kTrimAbove)
        return;
    // Oldest first by the time of writing; reading a picture does not make it count as newer.
    std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) { return a.modified < b.modified; });
    for (const Kept& file : files) {
        if (total <= kTrimDownTo)
            break;
        QFile::remove(file.path);
        total -= file.size;
    }
}

// Sorts out the requests that get no picture, in this order: outside the storage or private 403,
// unresolvable 400, no such file 404. Only then does picture() choose a source.
Task<void> WebThumbnailsFeature::thumbnail(WebCall call) {
    const QString asked = call.request->query().queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded);
    http::Response& response = *call.response;
    // A copy of the shared flag lives in the coroutine's frame, so it can still be read when the
    // feature is gone and m_alive with it.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<FileStamp> stamp;
    try {
        stamp = co_await stampOf(asked);
    } catch (const SecurityException& e) {
        LoggingService::warning(QStringLiteral("Security violation in thumbnail request: ") + e.message(),
                                kWebThumbnailsFeatureTag);
    }
    // Still empty only after a SecurityException. The answer is sent here because C++ allows no
    // co_await inside a catch block.
    if (!stamp) {
        co_await sendWebText(response, 403, "Access denied");
        co_return;
    }
    if (!stamp->path) {
        LoggingService::warning(QStringLiteral("Invalid file path in thumbnail request: ") + asked,
                                kWebThumbnailsFeatureTag);
        co_await sendWebText(response, 400, "Invalid file path");
        co_return;
    }
    if (!stamp->exists) {
        co_await sendWebText(response, 404, "File not found");
        co_return;
    }
    // The server let this feature go while the file was looked at: the route is gone.
    if (!*alive) {
        co_await sendWebText(response, 404, "Not Found");
        co_return;
    }
    co_await picture(call, *stamp->path, stamp->modified);
}

// A way in for a path at hand. Nothing is checked here, neither that the path lies in the storage
// nor that the file exists, so the caller has to bring a path already checked.
Task<void> WebThumbnailsFeature::answerFile(WebCall call, QString path) {
    auto modifiedWork = [path] { return QFileInfo(path).lastModified().toMSecsSinceEpoch(); };
    const qint64 modified = co_await inWorker(std::move(modifiedWork));
    co_await picture(call, path, modified);
}

// Chooses by the ending alone; the content is not looked at. Other kinds get 404.
Task<void> WebThumbnailsFeature::picture(WebCall call, QString path, qint64 modified) {
    http::Response& response = *call.response;
    const QString ext = thumbExtensionOf(path);
    if (kThumbImages.contains(ext)) {
        co_await imageThumbnail(call, path, modified);
    } else if (kThumbVideos.contains(ext)) {
        LoggingService::info(QStringLiteral("Video thumbnail request for: %1 (Extension: %2)").arg(path, ext),
                             kWebThumbnailsFeatureTag);
        co_await hostThumbnail(call, path, modified, true);
    } else if (kThumbAudios.contains(ext)) {
        LoggingService::info(QStringLiteral("Audio thumbnail request for: %1 (Extension: %2)").arg(path, ext),
                             kWebThumbnailsFeatureTag);
        co_await hostThumbnail(call, path, modified, false);
    } else if (ext == u".pdf") {
        co_await pdfThumbnail(call, path);
    } else {
        co_await sendWebText(response, 404, "Not a supported media file");
    }
}

// Looks in memory, then on disk, and puts a disk hit into memory for the next request. A file that
// cannot be opened counts as a miss, not as an error.
Task<std::optional<QByteArray>> WebThumbnailsFeature::cached(QString key) {
    if (std::optional<QByteArray> bytes = m_memory.get(key))
        co_return bytes;
    const QString file = thumbsFolder() + u'/' + key + QStringLiteral(".jpg");
    auto reading = inWorker([file]() -> std::optional<QByteArray> {
        QFile kept(file);
        if (!kept.open(QIODevice::ReadOnly))
            return std::nullopt;
        return kept.readAll();
    });
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (bytes && *alive)
        m_memory.put(key, *bytes);
    co_return bytes;
}

// Puts the picture into memory first, so requests are served from there while the disk write is
// still under way. Afterwards it counts the bytes written and now and then trims the folder.
// Errors are logged and end here, as the callers start it detached and nobody waits for its
// result.
Task<void> WebThumbnailsFeature::keep(QString key, QByteArray bytes) {
    m_memory.put(key, bytes);
    const QString folder = thumbsFolder();
    const std::shared_ptr<bool> alive = m_alive;
    auto writing = inWorker([folder, key, bytes] {
        QDir().mkpath(folder);
        // QSaveFile writes to a temporary file and renames it on commit, so cached() never reads a
        // half-written picture.
        QSaveFile file(folder + u'/' + key + QStringLiteral(".jpg"));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
    });
    try {
        co_await std::move(writing);
    } catch (const std::exception& e) {
        // The picture is still answered from memory; only the disk copy is missing.
        LoggingService::warning(QStringLiteral("Could not keep a thumbnail: ") + QString::fromUtf8(e.what()),
                                kWebThumbnailsFeatureTag);
        co_return;
    }
    if (!*alive)
        co_return;
    // The first save after start always looks at the folder, then every 40 MiB written.
    m_bytesSinceTrim = m_bytesSinceTrim.value_or(kTrimEvery) + bytes.size();
    // At most one trim runs at a time. Saves made meanwhile go on adding to the count.
    if (m_trimming || *m_bytesSinceTrim < kTrimEvery)
        co_return;
    // Reset before the wait, so that bytes saved during the trim count towards the next one.
    m_bytesSinceTrim = 0;
    m_trimming = true;
    auto trimming = inWorker([folder] { trimThumbnails(folder); });
    try {
        co_await std::move(trimming);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Could not check the thumbnail folder: ") +
                                    QString::fromUtf8(e.what()),
                                kWebThumbnailsFeatureTag);
    }
    // Reached after a failed trim too, since the exception is caught above; if the flag stayed
    // set, no later save would trim again.
    if (*alive)
        m_trimming = false;
}

Task<void> WebThumbnailsFeature::imageThumbnail(WebCall call, QString path, qint64 modified) {
    // The time of change is part of the key, so an edited file misses its old picture and gets a
    // new one. The old entry is not removed here; on disk it waits for a trim.
    const QString key = pathHash(path) + u'_' + QString::number(modified);
    // The server may let this feature go while a call waits: the call then ends with the icon.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await cached(key);
        if (!bytes && *alive) {
            auto making = m_previews.thumbnail(path, modified);
            bytes = co_await std::move(making);
            // Detached, so that the browser does not wait for the disk.
            if (bytes && *alive)
                startDetached(keep(key, *bytes), kWebThumbnailsFeatureTag);
        }
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error generating image thumbnail: ") +
                                  QString::fromUtf8(e.what()),
                              kWebThumbnailsFeatureTag, e);
        bytes.reset();
    }
    // Covers no preview, an error, and a feature gone before a cache miss could be filled. The
    // icon goes out without the one-day Cache-Control of a real picture.
    if (!bytes) {
        co_await call.response->send(200, "image/svg+xml", kPictureIcon);
        co_return;
    }
    co_await sendPicture(*call.response, thumbnailMime(*bytes), *bytes, "public, max-age=86400");
}

// Returns once the caller holds one of kSlots slots. Each return must be matched by one
// releaseSlot(), or the slot stays taken.
Task<void> WebThumbnailsFeature::acquireSlot() {
    if (m_running < kSlots) {
        ++m_running;
        co_return;
    }
    toolkit::Completer<void> woken;
    // Waiters queue at the back and are woken from the front, so they go in order of arrival. They
    // do not raise m_running.
    m_waiting.push_back(woken);
    auto waiting = woken.future();
    co_await std::move(waiting);
    // The slot was handed over by the release that woke this one.
}

// Passes the slot straight to the longest waiter and leaves m_running as it is. If the count
// dropped first, a new caller could take the slot before the woken one runs, and more than kSlots
// would be at work.
void WebThumbnailsFeature::releaseSlot() {
    if (!m_waiting.empty()) {
        toolkit::Completer<void> next = m_waiting.front();
        // Taken off the queue before it is completed, so a waiter that runs on at once does not
        // find itself still queued.
        m_waiting.pop_front();
        next.complete();
        return;
    }
    // Only when nobody waits does a slot become free.
    --m_running;
}

// Serves video frames and album art alike; they differ in the key's ending, the host call and the
// 404 text. Only a video has a second source.
Task<void> WebThumbnailsFeature::hostThumbnail(WebCall call, QString path, qint64 modified, bool video) {
    const QString key = pathHash(path) + u'_' + QString::number(modified) + (video ? QStringLiteral("_video") : QStringLiteral("_audio"));
    const QByteArray missing = video ? QByteArray("Thumbnail generation failed") : QByteArray("Album art not available");
    // The server may let this feature go while a call waits, and the feature's owner the
    // queue: after each wait the call reaches neither unless it is still there, and ends with
    // the answer for no picture.
    const std::shared_ptr<bool> alive = m_alive;
    const std::weak_ptr<const bool> queueAlive = m_thumbnails.alive();
    std::optional<QByteArray> bytes;
    try {
        // An unreadable cache is logged and treated as a miss: the picture is made anew.
        bytes = co_await cached(key);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Thumbnail cache not readable: ") +
                                    QString::fromUtf8(e.what()),
                                kWebThumbnailsFeatureTag);
    }
    if (bytes) {
        co_await sendPicture(*call.response, "image/jpeg", *bytes, "public, max-age=86400");
        co_return;
    }
    // Must stand before acquireSlot(), which works on members.
    if (!*alive) {
        co_await sendWebText(*call.response, 404, missing);
        co_return;
    }
    co_await acquireSlot();
    try {
        if (video) {
            auto asking = NativeVideoThumbnail::generateVideoThumbnail(path, kHostSide, kHostSide, kHostQuality);
            bytes = co_await std::move(asking);
            // The queue is asked only when the host gave no frame and both the feature and the
            // queue are still there. They can go separately, hence the two tests.
            if (!bytes && *alive && !queueAlive.expired()) {
                auto second = secondaryFrame(m_thumbnails, path, modified);
                bytes = co_await std::move(second);
            }
        } else {
            auto asking = NativeVideoThumbnail::generateAudioAlbumArt(path, kHostSide, kHostSide, kHostQuality);
            bytes = co_await std::move(asking);
        }
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error in host thumbnail process"), kWebThumbnailsFeatureTag, e);
        bytes.reset();
    }
    // Released before the answer is sent, so a slow browser does not hold a slot.
    if (*alive)
        releaseSlot();
    // An empty picture counts as none, and it is not stored either.
    if (!bytes || bytes->isEmpty()) {
        LoggingService::info(QStringLiteral("No thumbnail from the host for ") + path,
                             kWebThumbnailsFeatureTag);
        co_await sendWebText(*call.response, 404, missing);
        co_return;
    }
    if (*alive)
        startDetached(keep(key, *bytes), kWebThumbnailsFeatureTag);
    co_await sendPicture(*call.response, "image/jpeg", *bytes, "public, max-age=86400");
}

// Renders anew for each request and keeps nothing; only the browser's five minutes of caching
// spare the work. It uses no members, so it needs no alive flag. Without a picture it still
// answers 200, with a drawn card that says "Document" when the render was refused or failed and
// "Error" when something was thrown.
Task<void> WebThumbnailsFeature::pdfThumbnail(WebCall call, QString path) {
    LoggingService::info(QStringLiteral("Generating PDF thumbnail for: ") + path, kWebThumbnailsFeatureTag);
    QString caption = QStringLiteral("Document");
    std::optional<QByteArray> jpeg;
    try {
        auto rendering = inWorker([path] { return renderPdfPage(path); });
        const PdfRender render = co_await std::move(rendering);
        if (!render.failure.isEmpty())
            LoggingService::warning(QStringLiteral("PDF thumbnail failed: ") + render.failure,
                                    kWebThumbnailsFeatureTag);
        jpeg = render.jpeg;
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error generating PDF thumbnail for ") + path,
                              kWebThumbnailsFeatureTag, e);
        caption = QStringLiteral("Error");
    }
    if (jpeg && !jpeg->isEmpty()) {
        co_await sendPicture(*call.response, "image/jpeg", *jpeg, "public, max-age=300");
        co_return;
    }
    LoggingService::info(QStringLiteral("Using fallback SVG thumbnail for: ") + path,
                         kWebThumbnailsFeatureTag);
    co_await sendPicture(*call.response, "image/svg+xml; charset=utf-8", documentCard(caption), "public, max-age=300");
}

// Empties the feature's memory, the preview service's memory and the thumbnail folder. The members
// are used before the wait and not after it, so no alive flag is needed.
Task<void> WebThumbnailsFeature::clearCache(WebCall call) {
    m_memory.clear();
    m_previews.clearMemoryCache();
    const QString folder = thumbsFolder();
    auto clearing = inWorker([folder]() -> std::optional<int> {
        // A missing folder gives nothing, which is told apart from 0 deleted files: the first is
        // answered "memory only", the second "memory + disk".
        QDir dir(folder);
        if (!dir.exists())
            return std::nullopt;
        int deleted = 0;
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            // The first file that cannot be removed ends the work with status 500. Files removed
            // before it stay removed, and the memory caches are already empty.
            if (!QFile::remove(entry.absoluteFilePath()))
                throw std::runtime_error("Could not delete " + entry.fileName().toStdString());
            ++deleted;
        }
        return deleted;
    });
    std::optional<int> deleted;
    QString failure;
    try {
        deleted = co_await std::move(clearing);
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error clearing thumbnail cache"), kWebThumbnailsFeatureTag, e);
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        const QJsonObject failed{{QStringLiteral("success"), false}, {QStringLiteral("error"), failure}};
        co_await sendWebJson(*call.response, 500, failed);
        co_return;
    }
    const QJsonObject cleared{
        {QStringLiteral("success"), true},
        {QStringLiteral("message"), deleted ? QStringLiteral("Thumbnail cache cleared (memory + disk)")
                                            : QStringLiteral("Thumbnail cache cleared (memory only)")},
        {QStringLiteral("filesDeleted"), deleted.value_or(0)}};
    if (deleted)
        LoggingService::info(QStringLiteral("Cleared %1 thumbnail cache files (disk + memory)").arg(*deleted),
                             kWebThumbnailsFeatureTag);
    co_await sendWebJson(*call.response, 200, cleared);
}

} // namespace parvolan
