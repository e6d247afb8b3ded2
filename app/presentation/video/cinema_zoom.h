#pragma once

#include <QPointF>
#include <QSizeF>

namespace parvolan {

// How far the cinema picture is zoomed: drawn scaled by `scale` about its top-left corner,
// then moved by `offset`. Scale 1 at offset zero leaves it as it is.
struct CinemaZoom {
    double scale = 1.0;
    QPointF offset;

    bool operator==(const CinemaZoom& other) const { return scale == other.scale && offset == other.offset; }
    bool isIdentity() const { return *this == CinemaZoom(); }
    // Above this the picture counts as zoomed: one finger pans it and the pager stands still.
    bool zoomed() const { return scale > 1.001; }

    // From `from` towards no zoom: t = 0 gives `from`, t = 1 no zoom.
    static CinemaZoom lerp(const CinemaZoom& from, double t);

    // The zoom of a pinch that started at `start` around `startFocal`, now at `gestureScale`
    // around `focal`: limited to 1…4 times, keeping the point under the first focal point under
    // the present one, and never uncovering the box of `box` size.
    static CinemaZoom pinch(const CinemaZoom& start, QPointF startFocal, double gestureScale, QPointF focal,
                            QSizeF box);
};

// The ease-out cubic curve of the zoom-back and the skip flash's ripple.
double easeOutCubic(double t);

} // namespace parvolan
