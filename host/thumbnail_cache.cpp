/*
 * Keeps scaled JPEG thumbnails in a private folder, named by a hash of the request and of the
 * source file's size and time. A changed source therefore gets a new name, and its old thumbnail
 * stays until trimming removes it. For music, saveArt stores either a picture or a marker saying
 * there is none, and `known` looks for both. `store` only adds to a byte count; keepUnderLimit
 * uses that count to decide whether to scan and trim. The lock guards the counters, not the work
 * on files.
 */
#include "host/thumbnail_cache.h"

#include "host/media/media_decoder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace parvolan {

namespace {

constexpr int kJpegQuality = 82;

bool writeReplacing(const QString& target, const QByteArray& data) {
    // The temporary file sits beside its target because rename works only within one file system.
    const QString part = target + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // QFile buffers its writes, so a full disk may show up only at the flush.
    if (file.write(data) != data.size() || !file.flush()) {
        file.close();
        QFile::remove(part);
        return false;
    }
    file.close();
    // rename(2) replaces the target in one step, so a reader sees the old file or the new one.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

} // namespace

ThumbnailCache::ThumbnailCache(QString folder)
    : ThumbnailCache(std::move(folder), Limits()) {}

ThumbnailCache::ThumbnailCache(QString folder, Limits limits, Clock clock)
    : m_folder(std::move(folder))
    , m_limits(limits)
    , m_clock(std::move(clock)) {}

QString ThumbnailCache::defaultFolder() {
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/parvolan/thumbs");
}

std::optional<QString> ThumbnailCache::key(const QString& kind, int size, const QString& path) {
    struct stat info {};
    // stat follows links, so the key of a link changes when its target does.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Whole milliseconds: 5 s and 250,000,000 ns give 5250.
    const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    // Hashes text such as "audio2|256|/a.mp3|1000|5250", so the name has a fixed length and no
    // slashes from the path. Any change to this format makes the files already stored unreachable.
    const QString text = kind + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + path + QLatin1Char('|') +
                         QString::number(qint64(info.st_size)) + QLatin1Char('|') + QString::number(ms);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString ThumbnailCache::jpegPath(const QString& key) const { return m_folder + QLatin1Char('/') + key + QStringLiteral(".jpg"); }

QString ThumbnailCache::noArtPath(const QString& key) const {
    return m_folder + QLatin1Char('/') + key + QStringLiteral(".none");
}

// Three answers: a path to a stored picture, an empty string for music known to have no art, or
// nothing when the thumbnail has yet to be made.
std::optional<QString> ThumbnailCache::known(const QString& key, const QString& kind, int size,
                                             const QString& path) const {
    if (QFileInfo::exists(jpegPath(key)))
        return jpegPath(key);
    if (kind != QLatin1String("audio"))
        return std::nullopt;
    // Art is stored by saveArt under the kind "audio2", so the key passed in cannot find it. The
    // class name is needed because the parameter `key` hides the function.
    const auto art = ThumbnailCache::key(QStringLiteral("audio2"), size, path);
    if (!art)
        return std::nullopt;
    if (QFileInfo::exists(jpegPath(*art)))
        return jpegPath(*art);
    if (QFileInfo::exists(noArtPath(*art)))
        return QString();
    return std::nullopt;
}

QSize ThumbnailCache::storedSize(QSize size, int requested) {
    const int w = std::max(size.width(), 1);
    const int h = std::max(size.height(), 1);
    const double shorter = std::max(std::min(w, h), 1);
    const double longer = std::max(w, h);
    // The shorter side aims at `requested`, the longer may not exceed twice that, and nothing is
    // enlarged. For 256, 4000x3000 becomes 341x256, 10000x1000 is held by the second limit at
    // 512x51, and 100x50 stays as it is.
    const double scale = std::min({requested / shorter, 2.0 * requested / longer, 1.0});
    return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

bool ThumbnailCache::makeFolder() const {
    if (!QDir().mkpath(m_folder))
        return false;
    // Thumbnails show what private files hold: only their owner may read them.
    return ::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0;
}

std::optional<QString> ThumbnailCache::store(const QImage& picture, int size, const QString& key) {
    if (picture.isNull())
        return std::nullopt;
    QImage target(storedSize(picture.size(), size), QImage::Format_RGB32);
    if (target.isNull())
        return std::nullopt;
    // JPEG has no transparency, so see-through parts of the picture come out white.
    target.fill(Qt::white);
    {
        // The block ends the painter before the image is encoded.
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target.rect(), picture);
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first, so a failure here leaves the folder untouched.
    if (!target.save(&buffer, "JPEG", kJpegQuality) || data.isEmpty())
        return std::nullopt;
    if (!makeFolder() || !writeReplacing(jpegPath(key), data))
        return std::nullopt;
    std::lock_guard guard(m_lock);
    m_savedBytes += data.size();
    return jpegPath(key);
}

std::optional<QString> ThumbnailCache::saveArt(const QString& path, int size, const std::optional<QByteArray>& picture) {
    const auto art = key(QStringLiteral("audio2"), size, path);
    if (!art)
        return std::nullopt;
    std::optional<QImage> decoded;
    // The box is twice `size` each way, the longest side storedSize allows.
    if (picture)
        decoded = media::decodePicture(*picture, QSize(2 * size, 2 * size));
    // No picture and one that cannot be decoded are both remembered, so `known` can answer without
    // the tags being read again.
    if (!decoded) {
        if (makeFolder())
            writeReplacing(noArtPath(*art), QByteArrayLiteral("tags"));
        return std::nullopt;
    }
    // A failed store leaves no marker, since the art exists and a later attempt may succeed.
    const auto stored = store(*decoded, size, *art);
    if (!stored)
        return std::nullopt;
    // Removed only once the picture is in place; `known` checks the picture first, so a marker
    // still there in between does no harm.
    QFile::remove(noArtPath(*art));
    keepUnderLimit();
    return stored;
}

void ThumbnailCache::keepUnderLimit() {
    const auto now = m_clock();
    {
        std::lock_guard guard(m_lock);
        if (m_trimming)
            return;
        // Skips the scan only if an earlier one gave a total, that total plus the bytes saved
        // since is within the limit, and the scan is recent. A negative m_cacheBytes forces a
        // scan.
        if (m_cacheBytes >= 0 && m_cacheBytes + m_savedBytes <= m_limits.trimAbove && m_checkedAt &&
            now - *m_checkedAt < m_limits.rescanAfter)
            return;
        m_trimming = true;
        // Reset before the scan, so that bytes saved while it runs are not lost from the count.
        // The scan may see them too, which only brings the next one forward.
        m_savedBytes = 0;
        m_checkedAt = now;
    }
    struct Entry {
        QString path;
        QDateTime modified;
        qint64 size = 0;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    QDir folder(m_folder);
    if (folder.exists()) {
        const QFileInfoList listed = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : listed) {
            entries.push_back({info.absoluteFilePath(), info.lastModified(), info.size()});
            total += info.size();
        }
    }
    // Two limits keep trimming rare: with trimAbove at 100 and trimTo at 80, a total of 101 is cut
    // to 80 or less, leaving room for further saves.
    if (total > m_limits.trimAbove) {
        // Oldest means written longest ago: `known` does not touch a file's time, so being used
        // does not protect a thumbnail.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
        for (const Entry& entry : entries) {
            if (total <= m_limits.trimTo)
                break;
            QFile::remove(entry.path);
            total -= entry.size;
        }
    }
    std::lock_guard guard(m_lock);
    // The new total and the end of trimming are set under one lock, so the next caller sees both
    // together.
    m_cacheBytes = total;
    m_trimming = false;
}

} // namespace parvolan
