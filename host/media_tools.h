#pragma once

#include "host/native_registry.h"
#include "host/thumbnail_cache.h"
#include "toolkit/method_channel.h"

#include <QHash>
#include <QImage>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace parvolan {

// "parvolan/media_tools": thumbnails of local files kept as JPEG files in the host's cache
// folder (answered as paths, never bytes), album art the library read from tags, and whether a
// file has a video track. Equal requests share one generation; at most three run at once.
class MediaTools : public NativeFeature {
public:
    // Pictures a file of `kind` within `box`; none when it has no picture. Runs in a worker and
    // may stop early once `cancel` is set.
    using Thumbnailer =
        std::function<std::optional<QImage>(const QString& path, const QString& kind, QSize box, const std::atomic_bool& cancel)>;

    struct Options {
        QString folder = ThumbnailCache::defaultFolder();
        Thumbnailer thumbnailer = decodeThumbnail;
        std::chrono::milliseconds waitLimit{20'000};
        ThumbnailCache::Limits limits = ThumbnailCache::Limits();
    };

    explicit MediaTools(toolkit::BinaryMessenger& messenger);
    MediaTools(toolkit::BinaryMessenger& messenger, Options options);
    ~MediaTools() override;

    // The host's own thumbnailer: pictures, PDF pages, video frames and cover art.
    static std::optional<QImage> decodeThumbnail(const QString& path, const QString& kind, QSize box,
                                                 const std::atomic_bool& cancel);

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    struct Shared;

private:
    toolkit::MethodChannel m_channel;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<MediaTools*> m_self;
};

} // namespace parvolan
