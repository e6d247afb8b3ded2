/*
 * Plain arithmetic for the picture's zoom: each function works out a new value from its arguments
 * and keeps no state.
 */
#include "app/presentation/video/cinema_zoom.h"

#include <algorithm>

namespace parvolan {

namespace {
constexpr double kMaxZoom = 4.0;
}

double easeOutCubic(double t) {
    const double rest = 1.0 - std::clamp(t, 0.0, 1.0);
    return 1.0 - rest * rest * rest;
}

CinemaZoom CinemaZoom::lerp(const CinemaZoom& from, double t) {
    return CinemaZoom{from.scale + (1.0 - from.scale) * t, from.offset * (1.0 - t)};
}

CinemaZoom CinemaZoom::pinch(const CinemaZoom& start, QPointF startFocal, double gestureScale, QPointF focal,
                             QSizeF box) {
    const double scale = std::clamp(start.scale * gestureScale, 1.0, kMaxZoom);
    const QPointF content = (startFocal - start.offset) / start.scale;
    QPointF offset = focal - content * scale;
    // At scale 2 in a box 400 wide, x stays within -400…0, so neither side edge comes inside the
    // box; at scale 1 it can only be 0.
    offset.setX(std::clamp(offset.x(), box.width() * (1.0 - scale), 0.0));
    offset.setY(std::clamp(offset.y(), box.height() * (1.0 - scale), 0.0));
    return CinemaZoom{scale, offset};
}

} // namespace parvolan
