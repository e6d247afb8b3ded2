/*
 * Works out what the viewer can show of a file at once and, within a time limit, the shape of that
 * picture. previewOf() picks a kept thumbnail or the photo itself without waiting; handoff() calls
 * it first and then has a worker read the shape of the very file it picked. The thumbnail service
 * is used only in that first step, so its pointer need not stay valid across the wait.
 */
#include "app/presentation/thumbs/velk_viewer_handoff.h"

#include "app/core/async/deadline.h"
#include "app/core/async/worker.h"
#include "app/presentation/thumbs/velk_thumbs.h"
#include "app/services/files/file_kinds.h"
#include "app/services/files/thumbnail_queue.h"

#include <QImageIOHandler>
#include <QImageReader>

#include <chrono>
#include <cmath>

namespace parvolan::viewer_handoff {
namespace {

// The worker's lambda keeps its own copy of the path, so it depends on nothing in the caller.
Task<std::optional<double>> aspectAway(QString path) {
    auto reading = inWorker([path] { return pictureAspect(path); });
    std::optional<double> aspect = co_await std::move(reading);
    co_return aspect;
}

// The shape, or none once the limit has passed: a slow disk never holds the viewer up.
Task<std::optional<double>> boundedAspect(QString path, DeadlineTimers timers) {
    // The nullopt is the answer given when the limit passes first.
    auto bounded = withDeadline(aspectAway(std::move(path)), std::chrono::milliseconds(kShapeLimitMs), std::nullopt,
                                std::move(timers));
    std::optional<double> aspect = co_await std::move(bounded);
    co_return aspect;
}

// The kept thumbnail of `path`: the one for the time when given, else the newest; empty for none.
QString keptThumbnail(Thumbnails* thumbnails, const QString& path, ThumbKind kind, std::optional<qint64> modifiedMs) {
    if (!thumbnails)
        return {};
    std::optional<std::optional<QString>> kept;
    if (modifiedMs)
        kept = thumbnails->peek(path, kind, *modifiedMs);
    // A known absence for the given time counts as an answer, so an older thumbnail does not stand
    // in for it.
    if (!kept)
        kept = thumbnails->peekLatest(path, kind);
    return kept && *kept ? **kept : QString();
}

} // namespace

std::optional<double> pictureAspect(const QString& path) {
    QImageReader reader(path);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    // The quarter-turn bit is also part of the 270 degree and the mirrored quarter turns, so this
    // one test covers them all. A 4000 × 3000 picture stored sideways becomes 3000 × 4000, with a
    // ratio of 0.75.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    const double ratio = double(size.width()) / double(std::max(1, size.height()));
    if (!std::isfinite(ratio) || ratio <= 0)
        return std::nullopt;
    return ratio;
}

HandoffPicture previewOf(Thumbnails* thumbnails, const QString& path, std::optional<qint64> modifiedMs, int px) {
    const std::optional<ThumbKind> kind = FileKinds::thumbKind(path);
    if (!kind)
        return {};
    QString picture = keptThumbnail(thumbnails, path, *kind, modifiedMs);
    // A photo not pictured yet shows itself, decoded small.
    if (picture.isEmpty() && *kind == ThumbKind::image)
        picture = path;
    if (picture.isEmpty())
        return {};
    // The bare file name goes along with the URL, because handoff() measures that file.
    return {VelkThumbs::imageUrl(picture, px), picture};
}

Task<ViewerHandoff> handoff(Thumbnails* thumbnails, QString path, std::optional<qint64> modifiedMs, int px,
                            DeadlineTimers timers) {
    const HandoffPicture picture = previewOf(thumbnails, path, modifiedMs, px);
    ViewerHandoff out{picture.preview, std::nullopt};
    const std::optional<ThumbKind> kind = FileKinds::thumbKind(path);
    if (picture.picture.isEmpty() || !kind)
        co_return out;
    // Other kinds, such as audio, keep their preview but get no shape.
    if (*kind == ThumbKind::image || *kind == ThumbKind::pdf || *kind == ThumbKind::video) {
        // Measures the picked picture and not `path`: for a video or a PDF that is the thumbnail,
        // an image the reader can open.
        auto shape = boundedAspect(picture.picture, std::move(timers));
        out.aspect = co_await std::move(shape);
    }
    co_return out;
}

} // namespace parvolan::viewer_handoff
