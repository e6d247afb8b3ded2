/*
 * Places the mini player, and the full player's card and artwork, from the window's size alone
 * plus its insets and text scale. The full layout first picks wide or narrow; the artwork then
 * takes what the text or controls leave.
 */
#include "app/presentation/music/music_geometry.h"

#include <algorithm>

namespace parvolan {

QRectF velkMiniPlayerRect(QSizeF size, double inset, QMarginsF padding) {
    const double width = std::min(size.width() - 28, 560.0);
    // The larger clearance wins: an inset of 60 and a padding of 34 give max(70, 46) = 70.
    const double bottom = std::max(inset + 10, padding.bottom() + 12);
    return QRectF((size.width() - width) / 2, size.height() - bottom - 72, width, 72);
}

VelkPlayerLayout VelkPlayerLayout::of(QSizeF size, QMarginsF insets, double textScale) {
    VelkPlayerLayout layout;
    layout.insets = insets;
    layout.wide = size.width() >= 720 && size.height() >= 560;
    // Larger text gets taller controls, 264 at a scale of 1.5; a scale below 1 keeps 228.
    layout.controlsHeight = 228 + 72 * std::max(0.0, textScale - 1);
    if (layout.wide) {
        const double w = std::min(940.0, size.width() - 80);
        const double h = std::min(625.0, size.height() - 80);
        layout.surface = QRectF((size.width() - w) / 2, (size.height() - h) / 2, w, h);
        // In a 720 by 560 window the card is 640 by 480, and 0.36 of its width, 230.4, is the
        // smallest limit.
        const double side = std::max(0.0, std::min({330.0, 0.36 * w, h - 111 - 56}));
        layout.art = QRectF(48, 111, side, side);
        return layout;
    }
    layout.surface = QRectF(QPointF(0, 0), size);
    const double top = insets.top() + 76;
    const double bottom = size.height() - insets.bottom() - 52 - layout.controlsHeight;
    const double band = bottom - top;
    // Also catches a negative band in a very short window, so the artwork becomes an empty
    // rectangle.
    if (band < 120) {
        layout.art = QRectF(size.width() / 2, top, 0, 0);
        return layout;
    }
    // A 400 by 800 window without insets has a band of 444 from 76 to 520; the side is 352 and the
    // art starts at 122.
    const double side = std::min({size.width() - 48, band - 40, 560.0});
    layout.art = QRectF((size.width() - side) / 2, top + (band - side) / 2, side, side);
    return layout;
}

} // namespace parvolan
