/*
 * Turns calls on the media channel into background work and brings finished thumbnails back to the
 * main thread. A thumbnail request goes to the global pool, where its key is made and the cache is
 * asked; on a miss the first request for a key starts a generation, and later ones only join its
 * waiting list. The generation hands the decoding to a second pool, waits a bounded time, stores
 * the picture and answers the whole list. The pools, cache and list live in one shared state that
 * jobs keep alive by holding a pointer to it.
 */
#include "host/media_tools.h"

#include "host/media/audio_facts.h"
#include "host/media/media_decoder.h"
#include "host/velk_answer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QVariantMap>
#include <QThreadPool>

#include <future>

namespace parvolan {

struct MediaTools::Shared {
    Shared(Options options)
        : cache(options.folder, options.limits)
        , thumbnailer(std::move(options.thumbnailer))
        , waitLimit(options.waitLimit) {
        // At most three decoders are being waited for at a time, so with six threads three overdue
        // ones can still be running before a new decode has to queue. Time in that queue counts
        // against waitLimit.
        generations.setMaxThreadCount(3);
        // Decoders run apart from the generations, so a generation can stop waiting for one that hangs.
        decoders.setMaxThreadCount(6);
    }

    ThumbnailCache cache;
    Thumbnailer thumbnailer;
    std::chrono::milliseconds waitLimit;
    QThreadPool generations;
    QThreadPool decoders;
    std::mutex lock;
    // A key is present from the moment its generation is about to be scheduled until make takes
    // the list; read and changed only under `lock`.
    QHash<QString, QList<toolkit::MethodResult>> waiting;
};

namespace {

using Shared = MediaTools::Shared;

// A missing value, a double or a string gives the fallback, so 300.0 becomes 448 for a thumbnail.
// Whole numbers are clamped before narrowing to int: 20 becomes 48, and 5000000000 becomes 1024
// instead of wrapping.
int clampedSize(const QVariantMap& arguments, const QString& name, int fallback, int low, int high) {
    const QVariant value = arguments.value(name);
    const bool whole = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong;
    if (!whole)
        return fallback;
    return int(std::clamp<qlonglong>(value.toLongLong(), low, high));
}

// Posts the answer to the application object's thread, queued even when called from there, so it
// needs a running event loop. A null QVariant still counts as success.
void answerOnMain(const toolkit::MethodResult& result, toolkit::MethodOutcome outcome) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [result, outcome = std::move(outcome)] {
            if (const auto* value = std::get_if<QVariant>(&outcome))
                result.success(*value);
            else if (const auto* error = std::get_if<toolkit::PlatformError>(&outcome))
                result.error(error->code, error->message, error->details);
            else
                result.notImplemented();
        },
        Qt::QueuedConnection);
}

// One generation on the pool: ask the thumbnailer, wait for it at most the limit, store the
// picture, then answer everyone who waits for this key.
void make(const std::shared_ptr<Shared>& shared, const QString& key, const QString& path, const QString& kind, int size) {
    auto cancel = std::make_shared<std::atomic_bool>(false);
    auto promise = std::make_shared<std::promise<std::optional<QImage>>>();
    std::future<std::optional<QImage>> picture = promise->get_future();
    // Copied out so the decoder's job holds no reference to Shared. The promise and the cancel
    // flag are shared pointers because an overdue decoder may still touch them after make has
    // returned.
    const MediaTools::Thumbnailer thumbnailer = shared->thumbnailer;
    shared->decoders.start([thumbnailer, promise, cancel, path, kind, size] {
        try {
            // The box has twice the requested side: 448 decodes into 896 by 896, while the cache
            // is still given 448.
            promise->set_value(thumbnailer(path, kind, QSize(2 * size, 2 * size), *cancel));
        } catch (const std::exception& e) {
            qWarning("Thumbnail of %s failed: %s", qPrintable(path), e.what());
            promise->set_value(std::nullopt);
        } catch (...) {
            qWarning("Thumbnail of %s failed: unknown error", qPrintable(path));
            promise->set_value(std::nullopt);
        }
    });
    // Stays null when there is no picture or storing it fails; only a timeout is reported as an
    // error.
    toolkit::MethodOutcome outcome = QVariant();
    if (picture.wait_for(shared->waitLimit) == std::future_status::timeout) {
        // A picture that arrives later is dropped; nothing is kept, so the next request tries again.
        cancel->store(true);
        outcome = toolkit::PlatformError{QStringLiteral("timeout"), QStringLiteral("Quick Look took too long"), {}};
    } else if (const std::optional<QImage> image = picture.get()) {
        const auto stored = shared->cache.store(*image, size, key);
        outcome = stored ? QVariant(*stored) : QVariant();
    }
    QList<toolkit::MethodResult> waiters;
    {
        // The key goes only after the store. Requests that joined before this point are in the
        // list; a later one finds no entry and schedules its own generation. Answers are sent from
        // the taken list, outside the lock.
        std::lock_guard guard(shared->lock);
        waiters = shared->waiting.take(key);
    }
    for (const toolkit::MethodResult& waiter : waiters)
        answerOnMain(waiter, outcome);
    // Runs after the answers are posted, so no waiter is held up by the trimming.
    shared->cache.keepUnderLimit();
}

void thumbnail(const std::shared_ptr<Shared>& shared, const QString& path, const QString& kind, int size,
               const toolkit::MethodResult& result) {
    const auto key = ThumbnailCache::key(kind, size, path);
    if (!key)
        return answerOnMain(result, QVariant());
    if (const auto hit = shared->cache.known(*key, kind, size, path))
        return answerOnMain(result, QVariant(*hit));
    {
        // Looking up and inserting under one lock lets only one of two racing requests with the
        // same key start the work.
        std::lock_guard guard(shared->lock);
        const auto joined = shared->waiting.find(*key);
        if (joined != shared->waiting.end()) {
            joined->append(result);
            return;
        }
        // Must come before the start below: a generation that ran first would take an empty list,
        // and this caller would never be answered.
        shared->waiting.insert(*key, {result});
    }
    shared->generations.start([shared, key = *key, path, kind, size] { make(shared, key, path, kind, size); });
}

// A file's outline at `bars`, kept as "<key>.wave" (a JSON array) beside the thumbnails, so an
// unchanged file is measured once per bar count.
QVariant waveform(const QString& folder, const QString& path, int bars) {
    const auto key = ThumbnailCache::key(QStringLiteral("wave"), bars, path);
    if (!key)
        return {};
    const QString cached = folder + QLatin1Char('/') + *key + QStringLiteral(".wave");
    QFile stored(cached);
    if (stored.open(QIODevice::ReadOnly) && stored.size() < 1024 * 1024) {
        const QJsonDocument document = QJsonDocument::fromJson(stored.readAll());
        const QJsonArray values = document.array();
        const bool numbers = std::all_of(values.begin(), values.end(), [](const QJsonValue& v) { return v.isDouble(); });
        // A file cut short does not parse as an array, and one with another count is refused too;
        // both fall through to measuring and are overwritten.
        if (document.isArray() && values.size() == bars && numbers)
            return values.toVariantList();
    }
    const std::optional<QList<double>> heights = media::waveform(path, bars);
    if (!heights)
        return {};
    QJsonArray values;
    QVariantList answer;
    for (double height : *heights) {
        values.append(height);
        answer.append(height);
    }
    // Failures to make the folder or write the file are ignored: the caller still gets the
    // heights, and the next request measures again.
    QDir().mkpath(folder);
    QFile out(cached);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QJsonDocument(values).toJson(QJsonDocument::Compact));
    return answer;
}

} // namespace

MediaTools::MediaTools(toolkit::BinaryMessenger& messenger)
    : MediaTools(messenger, Options()) {}

MediaTools::MediaTools(toolkit::BinaryMessenger& messenger, Options options)
    : m_channel(messenger, QStringLiteral("parvolan/media_tools"))
    , m_shared(std::make_shared<Shared>(std::move(options)))
    , m_self(std::make_shared<MediaTools*>(this)) {
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<MediaTools*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
        });
}

// The channel is left alone: the registry may drop features after their messenger is gone, and
// the handler reaches this object only through a weak link anyway.
MediaTools::~MediaTools() {
    // Generations first, because each one may still start a decoder. Neither wait has a time
    // limit, so a thumbnailer must return eventually even after its request timed out.
    m_shared->generations.waitForDone();
    m_shared->decoders.waitForDone();
}

// The caller's `kind` picks the decoder, not the file's content, and an unknown kind gives none.
// Only the video branch passes `cancel` on; the others run to their end.
std::optional<QImage> MediaTools::decodeThumbnail(const QString& path, const QString& kind, QSize box,
                                                  const std::atomic_bool& cancel) {
    if (kind == QLatin1String("image"))
        return media::readImage(path, box);
    if (kind == QLatin1String("pdf"))
        return media::renderPdfPage(path, box);
    if (kind == QLatin1String("video")) {
        const media::FrameOutcome frame = media::videoFrame(path, box, std::chrono::seconds(1), &cancel);
        // A null image must become an empty optional, since make would take it for a picture and
        // store it.
        if (frame.image.isNull())
            return std::nullopt;
        return frame.image;
    }
    if (kind == QLatin1String("audio")) {
        // The first picture that decodes wins: with a damaged first and a good second, the second
        // is returned.
        for (const QByteArray& picture : media::embeddedPictures(path)) {
            if (auto art = media::decodePicture(picture, box))
                return art;
        }
    }
    return std::nullopt;
}

// Arguments that are not a map act as an empty one, and a path that is not a string becomes empty;
// neither is refused here.
void MediaTools::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QVariantMap arguments = call.arguments.toMap();
    const QVariant pathValue = arguments.value(QStringLiteral("path"));
    const QString path = pathValue.typeId() == QMetaType::QString ? pathValue.toString() : QString();
    const QString& method = call.method;
    if (method == QLatin1String("thumbnail")) {
        const QVariant kindValue = arguments.value(QStringLiteral("kind"));
        const QString kind = kindValue.typeId() == QMetaType::QString ? kindValue.toString() : QString();
        const int size = clampedSize(arguments, QStringLiteral("size"), 448, 48, 1024);
        if (kind == QLatin1String("apk")) {
            result.success();
            return;
        }
        // Reading the file's facts and the cache folder is disk work: off the main thread.
        QThreadPool::globalInstance()->start(
            [shared = m_shared, path, kind, size, result] { thumbnail(shared, path, kind, size, result); });
    } else if (method == QLatin1String("saveAlbumArt")) {
        const int size = clampedSize(arguments, QStringLiteral("size"), 448, 48, 1024);
        const QVariant pictureValue = arguments.value(QStringLiteral("picture"));
        // Stays unset when the argument is absent or not bytes, which saveArt can tell apart from
        // an empty array.
        std::optional<QByteArray> picture;
        if (pictureValue.typeId() == QMetaType::QByteArray)
            picture = pictureValue.toByteArray();
        velkAnswer(result, [shared = m_shared, path, size, picture]() -> toolkit::MethodOutcome {
            const auto stored = shared->cache.saveArt(path, size, picture);
            return stored ? QVariant(*stored) : QVariant();
        });
    } else if (method == QLatin1String("hasVideo")) {
        velkAnswer(result, [path]() -> toolkit::MethodOutcome { return QVariant(media::hasVideo(path)); });
    } else if (method == QLatin1String("waveform")) {
        const int bars = clampedSize(arguments, QStringLiteral("bars"), 96, 16, 1024);
        velkAnswer(result, [folder = m_shared->cache.folder(), path, bars]() -> toolkit::MethodOutcome {
            return waveform(folder, path, bars);
        });
    } else if (method == QLatin1String("audioInfo")) {
        velkAnswer(result, [path]() -> toolkit::MethodOutcome { return QVariant(media::audioInfo(path)); });
    } else if (method == QLatin1String("animationScale")) {
        result.success(1.0);
    } else if (method == QLatin1String("apkInfo")) {
        result.success();
    } else {
        // Distinct from the null success above, which means a known method with nothing to give.
        result.notImplemented();
    }
}

} // namespace parvolan
