#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace parvolan {

// The host's folder of thumbnail files: JPEGs keyed by what was asked and by the file's size and
// modification time, markers for audio files without art, and the trim that keeps the folder
// under its limit. Thread-safe: generations of several workers share one cache.
class ThumbnailCache {
public:
    struct Limits {
        qint64 trimAbove = 160LL * 1024 * 1024;
        qint64 trimTo = 120LL * 1024 * 1024;
        std::chrono::seconds rescanAfter{600};
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ThumbnailCache(QString folder);
    ThumbnailCache(QString folder, Limits limits, Clock clock = &std::chrono::steady_clock::now);

    // $XDG_CACHE_HOME/parvolan/thumbs.
    static QString defaultFolder();

    const QString& folder() const { return m_folder; }

    // The key of `kind` at `size` for the file as it is now; none when the file cannot be read.
    static std::optional<QString> key(const QString& kind, int size, const QString& path);
    QString jpegPath(const QString& key) const;
    QString noArtPath(const QString& key) const;

    // A cached answer without any generation: a JPEG's path, "" for an audio file known to have
    // no art, or none.
    std::optional<QString> known(const QString& key, const QString& kind, int size, const QString& path) const;

    // Writes `picture` as the JPEG of `key`: shorter side at most `size`, longer side at most twice
    // it, never enlarged, on white. Answers the file's path, or none when writing failed.
    std::optional<QString> store(const QImage& picture, int size, const QString& key);
    // Stores cover art read from an audio file's tags; no usable picture marks the file as having none.
    std::optional<QString> saveArt(const QString& path, int size, const std::optional<QByteArray>& picture);

    // Scans and trims the folder when what was written since the last scan may have pushed it
    // past its limit, or the last scan is old.
    void keepUnderLimit();

    // The picture size `store` writes for a picture of `size`.
    static QSize storedSize(QSize size, int requested);

private:
    bool makeFolder() const;

    QString m_folder;
    Limits m_limits;
    Clock m_clock;
    std::mutex m_lock;
    qint64 m_cacheBytes = -1;
    std::optional<std::chrono::steady_clock::time_point> m_checkedAt;
    qint64 m_savedBytes = 0;
    bool m_trimming = false;
};

} // namespace parvolan
