#pragma once

#include "app/core/async/task.h"
#include "app/core/memory/bounded_async_cache.h"
#include "app/core/memory/spare_caches.h"
#include "app/services/files/file_kinds.h"

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace parvolan {

class Thumbnails;

// The host's image services on "native_video_thumbnail": a JPEG of a video's frame one second
// in, and of an audio file's embedded art. Never fails: every failure is logged and gives none.
class NativeVideoThumbnail {
public:
    static Task<std::optional<QByteArray>> generateVideoThumbnail(QString videoPath, int maxWidth, int maxHeight,
                                                                  int quality = 75);
    static Task<std::optional<QByteArray>> generateAudioAlbumArt(QString audioPath, int maxWidth, int maxHeight,
                                                                 int quality = 75);
};

// A file's kind and a small preview picture of it (longer side 240), for the servers that send
// previews to other devices and browsers. Previews are kept in one bounded memory cache, a
// spare cache while the service lives. Pictures over 20 MiB go to the host's thumbnail queue,
// which must outlive the service. Interface thread only.
class FilePreviewService {
public:
    static constexpr int kSide = 240;
    static constexpr qint64 kLargePicture = 20 * 1024 * 1024;
    static constexpr int kLargePictureWaitMs = 20'000;

    explicit FilePreviewService(Thumbnails& thumbnails);
    ~FilePreviewService();
    FilePreviewService(const FilePreviewService&) = delete;
    FilePreviewService& operator=(const FilePreviewService&) = delete;

    static FileKind kind(const QString& path) { return FileKinds::kind(path); }
    static std::optional<ThumbKind> thumbKind(const QString& path) { return FileKinds::thumbKind(path); }

    // The encoded preview for `path` as it was at `modified` (any change of the file must change
    // the stamp), or none. Never fails.
    Task<std::optional<QByteArray>> thumbnail(QString path, qint64 modified);
    void clearMemoryCache();

    // The size a picture of `size` is decoded at: its longer side at most 240, never enlarged.
    static QSize pictureTarget(QSize size);
    // The size a PDF page of `points` is rendered at: its longer side exactly 240.
    static QSize pageTarget(QSizeF points);

    // The generations, apart from the cache, for callers that manage their own. A large picture
    // is asked of `thumbnails`, which must outlive the generation.
    static Task<std::optional<QByteArray>> picturePreview(Thumbnails& thumbnails, QString path, qint64 modified);
    static Task<std::optional<QByteArray>> pdfPreview(QString path);

private:
    Thumbnails& m_thumbnails;
    BoundedAsyncCache<QString, QByteArray> m_cache;
    SpareCaches::Handle m_spare = 0;
};

} // namespace parvolan
