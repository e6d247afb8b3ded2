#pragma once

// Small preview pictures of local files for browsers (pictures, video frames, album art, the
// first page of a PDF) and a batch of media facts per file (durations, page counts). Previews
// are kept twice: a bounded memory cache and a folder of files that is trimmed as it grows.

#include "app/core/memory/byte_lru_cache.h"
#include "app/services/file_server/web_route.h"

#include "toolkit/completer.h"

#include <QJsonObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class FilePreviewService;
class Thumbnails;

struct WebThumbnailsOptions {
    // The disk cache; empty: "thumbs" in the application's cache folder.
    QString folder;
    // Media facts of a picture, video or sound file from the host; empty: the host channel.
    std::function<Task<std::optional<QJsonObject>>(QString method, QString key, QString path)> hostFacts;
    std::chrono::milliseconds metadataLimit{30'000};
};

class WebThumbnailsFeature : public WebFeature {
public:
    static constexpr qint64 kMemoryBytes = 8 * 1024 * 1024;
    static constexpr int kMemoryEntries = 512;
    static constexpr int kSlots = 4;
    static constexpr qint64 kTrimEvery = 40 * 1024 * 1024;
    static constexpr qint64 kTrimAbove = 160 * 1024 * 1024;
    static constexpr qint64 kTrimDownTo = 120 * 1024 * 1024;
    static constexpr qint64 kPdfSizeCap = 50 * 1024 * 1024;
    static constexpr int kPdfPageCap = 500;
    static constexpr int kMetadataPaths = 50;

    // `thumbnails` gives a video's frame when the host's own attempt fails, `previews` the
    // pictures' previews; both outlive the feature.
    WebThumbnailsFeature(Thumbnails& thumbnails, FilePreviewService& previews, WebThumbnailsOptions options = {});
    ~WebThumbnailsFeature() override { *m_alive = false; }

    QList<WebRouteRow> routes() override;
    void trimMemory() override;

    // The disk cache above 160 MiB cut to at most 120 MiB, oldest files first. Touches the disk.
    static void trimThumbnails(const QString& folder);
    // "1h 2m", "2m 5s" or "42s".
    static QString formatDuration(qint64 milliseconds);
    // The page count of a PDF, read as a stream; 1 when it names none.
    static int pdfPageCount(const QString& path);
    // The thumbnail type of image-kind bytes: PNG by its signature, else JPEG.
    static QByteArray thumbnailMime(const QByteArray& bytes);
    // The paths of a "files" value: a JSON list of texts, or comma-separated, percent-encoded
    // pieces. Nothing when the JSON form is not a list of texts.
    static std::optional<QStringList> metadataPaths(const QString& files);

    // The preview of a file another route already checked: the same answer as "/thumbnail".
    Task<void> answerFile(WebCall call, QString path);

    int runningSlots() const { return m_running; }
    int waitingSlots() const { return int(m_waiting.size()); }

private:
    Task<void> thumbnail(WebCall call);
    Task<void> metadata(WebCall call);
    Task<void> clearCache(WebCall call);

    Task<void> picture(WebCall call, QString path, qint64 modified);
    Task<void> imageThumbnail(WebCall call, QString path, qint64 modified);
    Task<void> hostThumbnail(WebCall call, QString path, qint64 modified, bool video);
    Task<void> pdfThumbnail(WebCall call, QString path);
    Task<std::optional<QByteArray>> cached(QString key);
    Task<void> keep(QString key, QByteArray bytes);
    Task<void> acquireSlot();
    void releaseSlot();
    QString thumbsFolder() const;

    Task<void> factsOf(QString asked, std::shared_ptr<QJsonObject> result, toolkit::Completer<void> done,
                       std::shared_ptr<int> left);
    Task<std::optional<QJsonObject>> hostFacts(QString method, QString key, QString path);

    Thumbnails& m_thumbnails;
    FilePreviewService& m_previews;
    WebThumbnailsOptions m_options;
    ByteLruCache m_memory{kMemoryBytes, kMemoryEntries};
    std::optional<qint64> m_bytesSinceTrim;
    bool m_trimming = false;
    int m_running = 0;
    std::deque<toolkit::Completer<void>> m_waiting;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
