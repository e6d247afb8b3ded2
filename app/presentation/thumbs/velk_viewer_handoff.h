#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"

#include <QString>

#include <optional>

namespace parvolan {

class Thumbnails;

// What the viewer starts from when a file opens from its tile: a picture already decoded for
// the tile (so the first frame shows it) and the picture's shape, so that the picture flying in
// lands on the rectangle the viewer keeps. Either may be missing.
struct ViewerHandoff {
    // An image source (VelkThumbs::imageUrl); empty for none.
    QString preview;
    // Width over height, finite and positive.
    std::optional<double> aspect;
};

namespace viewer_handoff {

// The longest the shape is waited for: past it the viewer opens without one.
inline constexpr int kShapeLimitMs = 90;

// The picture to open `path` with, at once: for a photo its kept thumbnail (the newest when
// none is kept for `modifiedMs`), else the photo itself; for another kind the host pictures, its
// kept thumbnail, else none. `picture` is the file it shows.
struct HandoffPicture {
    QString preview;
    QString picture;
};
HandoffPicture previewOf(Thumbnails* thumbnails, const QString& path, std::optional<qint64> modifiedMs, int px = 192);

// For a photo: its kept thumbnail for `modifiedMs` (else the newest kept one, else the photo
// itself) decoded within `px`, and that picture's shape. For another kind the host pictures:
// its kept thumbnail, with a shape only for PDF documents and videos, whose page keeps the
// picture's shape. `thumbnails` may be null: then only a photo gets a preview, itself; it is
// read before the first wait only.
// `timers` time the shape's limit (the event loop's when empty).
Task<ViewerHandoff> handoff(Thumbnails* thumbnails, QString path, std::optional<qint64> modifiedMs, int px = 192,
                            DeadlineTimers timers = {});

// Width over height of the picture the file at `path` holds, read from its header (turned as
// its orientation asks); none when it does not read. Touches the disk: call it in a worker.
std::optional<double> pictureAspect(const QString& path);

} // namespace viewer_handoff
} // namespace parvolan
