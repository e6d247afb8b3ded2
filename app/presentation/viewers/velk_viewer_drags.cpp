#include "app/presentation/viewers/velk_viewer_drags.h"

#include <cmath>

namespace parvolan {

QString VelkViewerDrags::split(double dx, double dy, double moved, bool zoomed, bool atTop) {
    if (std::hypot(dx, dy) < kDecideAfter)
        return {};
    const bool vertical = std::abs(dy) > 1.2 * std::abs(dx);
    // A content that moved under the pointer took the drag itself (it scrolled).
    const bool still = std::abs(moved) < 0.5;
    // Pulling down from the middle of a document scrolls it back first; pulling up needs no such
    // test, since a document that can scroll up moves and so keeps the drag.
    const bool fromTop = dy <= 0 || atTop;
    return vertical && still && !zoomed && fromTop ? QStringLiteral("viewer") : QStringLiteral("page");
}

bool VelkViewerDrags::sheetOpens(double value, double vy) {
    if (-vy > 700)
        return true;
    if (vy > 700)
        return false;
    return value >= 1.0 / 3.0;
}

} // namespace parvolan
