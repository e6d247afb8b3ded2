/*
 * Works out opening and minimum window sizes in whole pixels from the display's size and the
 * framed picture's shape, and tells whether a new shape is far enough from the last fitted one to
 * fit again.
 */
#include "app/presentation/screen/screen_window_size.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

QSizeF shownOn(QSizeF display) { return display.width() > 0 && display.height() > 0 ? display : VelkScreenWindow::kDisplay; }

} // namespace

QSizeF VelkScreenWindow::sizeFor(double frameAspect, QSizeF display) {
    display = shownOn(display);
    const double f = frameAspect > 0 ? frameAspect : 0.5;
    double h = std::min(0.84 * display.height(), 900.0);
    // On the 1512 by 982 display with f at 0.5, h is 824.88 and w is 506.44, so the window is 506
    // by 825.
    double w = (h - 52) * f + 120;
    if (w > 0.8 * display.width()) {
        w = 0.8 * display.width();
        h = (w - 120) / f + 52;
    }
    return {std::round(w), std::round(h)};
}

QSizeF VelkScreenWindow::minSizeFor(double frameAspect) {
    const double f = frameAspect > 0 ? frameAspect : 0.5;
    return {std::round(f * 368 + 120), 420};
}

QSizeF VelkScreenWindow::computerSizeFor(QSizeF display) {
    display = shownOn(display);
    const double h = std::min(0.8 * display.height(), 820.0);
    return {std::round(1.6 * h + 140), std::round(h)};
}

bool VelkScreenWindow::refits(double aspect, double fitted) {
    if (aspect <= 0)
        return false;
    return std::abs(aspect - fitted) / aspect >= kRefit;
}

} // namespace parvolan
