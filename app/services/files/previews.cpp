/*
 * Turns a file into a small encoded picture. A request enters at thumbnail(), which asks the
 * memory cache for the path and its time stamp; a miss runs generate(), which chooses the way by
 * file kind. Ordinary pictures and first PDF pages are drawn and encoded as PNG in a worker, while
 * video frames and album art are asked of the host over a method channel. Large pictures go
 * through the thumbnail queue, whose result file is read back. Having no preview is an ordinary
 * answer, an empty optional.
 */
#include "app/services/files/previews.h"

#include "app/core/async/deadline.h"
#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/thumbnail_queue.h"

#include "toolkit/completer.h"
#include "toolkit/method_channel.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPdfDocument>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kPreviewsTag = QStringLiteral("FilePreviewService");
const QString kHostTag = QStringLiteral("NativeVideoThumbnail");

std::optional<QByteArray> png(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

// Decodes straight at the preview size, so a large photo never exists here at full size.
std::optional<QByteArray> decodePicture(const QString& path) {
    QImageReader reader(path);
    // Asked before decoding, since the scaled size must be set before read(). A format that cannot
    // tell its size in advance gives an invalid one here.
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(FilePreviewService::pictureTarget(size));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Without a size in advance the picture was decoded whole and is shrunk now. The target
    // already has the right proportions, so the aspect ratio need not be kept again.
    if (!size.isValid())
        image = image.scaled(FilePreviewService::pictureTarget(image.size()), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return png(image);
}

std::optional<QByteArray> renderFirstPage(const QString& path) {
    QPdfDocument document;
    // A document without pages is turned away here, because the lines below ask for page 0.
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1)
        return std::nullopt;
    const QImage page = document.render(0, FilePreviewService::pageTarget(document.pagePointSize(0)));
    document.close();
    return png(page);
}

// Passes the queue's answer on to a completer, so that largePicture() can wait with a deadline.
// The outer optional tells whether an answer came at all, the inner one whether it names a file.
// The request and the completer are held by value, as this task may still run when largePicture()
// has returned.
Task<void> forwardResult(ThumbRequest request, toolkit::Completer<std::optional<std::optional<QString>>> first) {
    auto waiting = request.result();
    const std::optional<QString> path = co_await std::move(waiting);
    first.complete(std::optional<std::optional<QString>>(path));
}

// Pictures over 20 MiB are left to the host's thumbnailer, which keeps its result as a file.
Task<std::optional<QByteArray>> largePicture(Thumbnails& thumbnails, QString path, qint64 modified) {
    // Taken before the first wait: the queue may be gone after any of them, and the reference must
    // not be used then without asking this token.
    const std::weak_ptr<const bool> queueAlive = thumbnails.alive();
    const ThumbRequest request = thumbnails.request(path, ThumbKind::image, modified);
    toolkit::Completer<std::optional<std::optional<QString>>> first;
    startDetached(forwardResult(request, first), kPreviewsTag);
    const std::optional<std::optional<QString>> outcome =
        co_await withDeadline(first, std::chrono::milliseconds(FilePreviewService::kLargePictureWaitMs), std::nullopt);
    // The deadline passed with no answer, so the request is withdrawn. An answer without a file is
    // the separate case below and needs no cancelling.
    if (!outcome) {
        request.cancel();
        co_return std::nullopt;
    }
    if (!*outcome)
        co_return std::nullopt;
    const QString file = **outcome;
    auto reading = inWorker([file]() -> std::optional<QByteArray> {
        QFile thumb(file);
        if (!thumb.open(QIODevice::ReadOnly))
            return std::nullopt;
        return thumb.readAll();
    });
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!bytes) {
        // The host's file went away: let the next request make it again.
        if (!queueAlive.expired())
            thumbnails.forget(path, ThumbKind::image, modified);
        co_return std::nullopt;
    }
    co_return bytes;
}

// Each case awaits its task inside the try block, so a failure during the work is caught here too,
// not just one while starting it. Kinds without a case have no preview.
Task<std::optional<QByteArray>> generate(Thumbnails& thumbnails, QString path, qint64 modified) {
    try {
        switch (FileKinds::kind(path)) {
        case FileKind::image: {
            auto making = FilePreviewService::picturePreview(thumbnails, path, modified);
            co_return co_await std::move(making);
        }
        case FileKind::video: {
            auto asking = NativeVideoThumbnail::generateVideoThumbnail(path, FilePreviewService::kSide,
                                                                       FilePreviewService::kSide);
            co_return co_await std::move(asking);
        }
        case FileKind::audio: {
            auto asking = NativeVideoThumbnail::generateAudioAlbumArt(path, FilePreviewService::kSide,
                                                                      FilePreviewService::kSide);
            co_return co_await std::move(asking);
        }
        case FileKind::pdf: {
            auto rendering = FilePreviewService::pdfPreview(path);
            co_return co_await std::move(rendering);
        }
        default: co_return std::nullopt;
        }
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("No preview for %1: %2").arg(path, QString::fromUtf8(e.what())),
                              kPreviewsTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("No preview for %1: unknown error").arg(path), kPreviewsTag);
    }
    co_return std::nullopt;
}

// The one path to the host for both kinds of image; only the method, the name of the path argument
// and the words for the log differ.
Task<std::optional<QByteArray>> hostImage(QString method, QString pathKey, QString path, int maxWidth, int maxHeight,
                                          int quality, QString what) {
    try {
        const toolkit::MethodChannel channel = PlatformChannels::method(QStringLiteral("native_video_thumbnail"));
        const QVariantMap arguments{{pathKey, path},
                                    {QStringLiteral("maxWidth"), maxWidth},
                                    {QStringLiteral("maxHeight"), maxHeight},
                                    {QStringLiteral("quality"), quality}};
        auto call = channel.call(method, QVariant(arguments));
        const QVariant answer = co_await std::move(call);
        // Only a byte array counts as an image. Null and any other type are logged and give none.
        if (answer.typeId() == QMetaType::QByteArray) {
            LoggingService::info(QStringLiteral("Native %1 generated successfully for: %2").arg(what, path), kHostTag);
            co_return answer.toByteArray();
        }
        LoggingService::warning(QStringLiteral("Native %1 returned null for: %2").arg(what, path), kHostTag);
    } catch (const toolkit::PlatformException& e) {
        LoggingService::error(QStringLiteral("Platform exception in native %1: %2").arg(what, e.message()), kHostTag,
                              LogError{QString::fromUtf8(e.what())});
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Unexpected error in native %1").arg(what), kHostTag,
                              LogError{QString::fromUtf8(e.what())});
    }
    co_return std::nullopt;
}

} // namespace

Task<std::optional<QByteArray>> NativeVideoThumbnail::generateVideoThumbnail(QString videoPath, int maxWidth,
                                                                             int maxHeight, int quality) {
    // Hands back the task of hostImage() without being a coroutine itself. The path is moved into
    // that task, so nothing of this call has to stay alive.
    return hostImage(QStringLiteral("generateVideoThumbnail"), QStringLiteral("videoPath"), std::move(videoPath),
                     maxWidth, maxHeight, quality, QStringLiteral("video thumbnail"));
}

Task<std::optional<QByteArray>> NativeVideoThumbnail::generateAudioAlbumArt(QString audioPath, int maxWidth,
                                                                            int maxHeight, int quality) {
    return hostImage(QStringLiteral("generateAudioAlbumArt"), QStringLiteral("audioPath"), std::move(audioPath),
                     maxWidth, maxHeight, quality, QStringLiteral("audio album art"));
}

// 4000 x 3000 gives scale 0.06 and so 240 x 180; 100 x 50 stays as it is, the scale being capped
// at 1. Sides are kept at 1 or more: 10000 x 10 would round to 240 x 0 and becomes 240 x 1.
QSize FilePreviewService::pictureTarget(QSize size) {
    const int w = std::max(size.width(), 1);
    const int h = std::max(size.height(), 1);
    const double scale = std::min(1.0, double(kSide) / std::max(w, h));
    return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

// Unlike pictureTarget() this also enlarges, as a page is drawn at whatever size is asked: 612 x
// 792 points give 185 x 240, and 100 x 50 give 240 x 120. A side that is not positive counts as 1,
// so there is no division by zero.
QSize FilePreviewService::pageTarget(QSizeF points) {
    const double w = points.width() > 0 ? points.width() : 1.0;
    const double h = points.height() > 0 ? points.height() : 1.0;
    const double scale = kSide / std::max(w, h);
    return {int(std::lround(std::max(1.0, w * scale))), int(std::lround(std::max(1.0, h * scale)))};
}

Task<std::optional<QByteArray>> FilePreviewService::picturePreview(Thumbnails& thumbnails, QString path,
                                                                   qint64 modified) {
    const std::weak_ptr<const bool> queueAlive = thumbnails.alive();
    auto sizing = inWorker([path] { return QFileInfo(path).size(); });
    const qint64 length = co_await std::move(sizing);
    // Exactly 20 MiB is still decoded here. A missing file has length 0, takes the same way and
    // ends as none when decoding fails.
    if (length > kLargePicture) {
        if (queueAlive.expired())
            co_return std::nullopt;
        auto asking = largePicture(thumbnails, path, modified);
        co_return co_await std::move(asking);
    }
    auto decoding = inWorker([path] { return decodePicture(path); });
    co_return co_await std::move(decoding);
}

// The document is opened, drawn and closed within one worker call, so it is never shared between
// threads.
Task<std::optional<QByteArray>> FilePreviewService::pdfPreview(QString path) {
    auto rendering = inWorker([path] { return renderFirstPage(path); });
    co_return co_await std::move(rendering);
}

// The cache weighs each preview by its byte count. The clearing callback is registered last, when
// the cache it clears already exists; the members' order in the class ensures this.
FilePreviewService::FilePreviewService(Thumbnails& thumbnails)
    : m_thumbnails(thumbnails)
    , m_cache(64, 8 * 1024 * 1024, 2, 64, [](const QByteArray& bytes) { return qint64(bytes.size()); })
    , m_spare(SpareCaches::add(QStringLiteral("previews"), [this] { clearMemoryCache(); })) {}

FilePreviewService::~FilePreviewService() {
    // A trim after this service is gone must not reach its cache.
    SpareCaches::remove(m_spare);
}

// Only the start touches this service: a load that runs on after the service went holds
// nothing of it but the thumbnail queue, which outlives it.
Task<std::optional<QByteArray>> FilePreviewService::thumbnail(QString path, qint64 modified) {
    // The stamp is part of the key, so a changed file misses the old preview: "/a/b.jpg" at 1000
    // is kept as "/a/b.jpg:1000", at 2000 as "/a/b.jpg:2000".
    const QString key = path + QLatin1Char(':') + QString::number(modified);
    // A local copy of the pointer, because naming m_thumbnails in the lambda would capture this
    // service instead.
    Thumbnails* const thumbnails = &m_thumbnails;
    try {
        auto loading = m_cache.load(key, [thumbnails, path, modified] { return generate(*thumbnails, path, modified); });
        co_return co_await std::move(loading);
    } catch (const std::exception& e) {
        // generate() already turns its own failures into none; this is for what the cache's load
        // throws.
        LoggingService::debug(QStringLiteral("No preview for %1: %2").arg(path, QString::fromUtf8(e.what())),
                              kPreviewsTag);
    }
    co_return std::nullopt;
}

void FilePreviewService::clearMemoryCache() { m_cache.clear(); }

} // namespace parvolan
