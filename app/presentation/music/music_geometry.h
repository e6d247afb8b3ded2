#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

namespace parvolan {

// Where the mini player sits in a window of `size`: at most 560 wide with 14 on each side,
// 72 high, centred, its bottom clear of the bottom bar (`inset`) and the safe area.
QRectF velkMiniPlayerRect(QSizeF size, double inset, QMarginsF padding);

// The full player's card and artwork for a window: a floating card on wide windows, the whole
// window on narrow ones, with the artwork beside the text or above the controls.
struct VelkPlayerLayout {
    bool wide = false;
    QMarginsF insets;
    QRectF surface;
    double controlsHeight = 228;
    // In the surface's coordinates; empty when there is no room for it.
    QRectF art;

    static VelkPlayerLayout of(QSizeF size, QMarginsF insets, double textScale = 1.0);
    // The art in window coordinates.
    QRectF surfaceArt() const { return art.translated(surface.topLeft()); }
    // The part of the top safe area that lies over the surface.
    double surfaceTopInset() const { return std::max(0.0, insets.top() - surface.top()); }
};

} // namespace parvolan
