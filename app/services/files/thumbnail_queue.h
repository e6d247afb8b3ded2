#pragma once

#include "app/core/async/task.h"
#include "app/core/memory/spare_caches.h"
#include "app/services/files/file_kinds.h"

#include "toolkit/completer.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class Thumbnails;

// A caller's wait for one thumbnail: the path of the host's thumbnail file, or none. Copies
// share the wait; cancelling tells the queue nobody waits any more, so a job nobody wants never
// reaches the host.
class ThumbRequest {
public:
    Task<std::optional<QString>> result() const;
    // Idempotent; a request whose result was already known has nothing to cancel.
    void cancel() const;

private:
    friend class Thumbnails;
    struct Shared {
        toolkit::Completer<std::optional<QString>> done;
        std::function<void()> release; // empty once cancelled, and for known results
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// The library's side of the host's thumbnailer ("thumbnail" and "saveAlbumArt" on
// "parvolan/media_tools"). Equal requests share one host call; at most three calls run, the
// newest request first; a busy host is retried twice; answers are remembered in two bounded
// maps, which count as spare caches while the queue lives. Interface thread only.
class Thumbnails {
public:
    // Calls a host method; throws what the channel throws (PlatformException, MissingPluginException).
    using HostCall = std::function<Task<QVariant>(QString method, QVariantMap arguments)>;
    // The cover picture in an audio file's tags, or none; never throws.
    using TagPicture = std::function<Task<std::optional<QByteArray>>(QString path)>;
    // Runs `fire` once after `ms` milliseconds on the interface thread.
    using After = std::function<void(int ms, std::function<void()> fire)>;

    static constexpr int kRunningLimit = 3;
    static constexpr int kRememberLimit = 1024;
    static constexpr int kPendingLimit = 1024;
    static constexpr int kBusyRetries = 2;

    Thumbnails(HostCall host, TagPicture tagPicture, After after, int busyRetryDelayMs = 1000);
    ~Thumbnails();
    Thumbnails(const Thumbnails&) = delete;
    Thumbnails& operator=(const Thumbnails&) = delete;

    // A queue that talks to the host through the library's channels; its owner hands it to
    // whatever needs thumbnails and keeps it alive longer than those.
    static std::unique_ptr<Thumbnails> overHostChannels();

    static int defaultSize(ThumbKind kind);

    ThumbRequest request(const QString& path, ThumbKind kind, qint64 modified, std::optional<int> size = std::nullopt);
    // Outer none: nothing remembered. Inner none: remembered that there is no thumbnail.
    std::optional<std::optional<QString>> peek(const QString& path, ThumbKind kind, qint64 modified);
    std::optional<std::optional<QString>> peekLatest(const QString& path, ThumbKind kind);
    void forget(const QString& path, ThumbKind kind, qint64 modified);
    // Pauses new host calls until the returned function is called (its later calls do nothing).
    std::function<void()> hold();
    void clearMemoryCache();

    int running() const;
    int pending() const;

    // Expires when this queue goes, though its own work may run on. Work handed the queue by
    // reference checks it after each wait (a worker, a host call) before reaching the queue
    // again: the queue's owner may have let it go meanwhile.
    std::weak_ptr<const bool> alive() const { return m_alive; }

    struct State;

private:
    std::shared_ptr<State> m_state;
    SpareCaches::Handle m_spare = 0;
    // Held here only, never by the queue's work, so it expires with this object.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace parvolan
