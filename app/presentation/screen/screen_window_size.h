#pragma once

#include <QSizeF>
#include <QString>

namespace parvolan {

// How big a device's screen window opens, from the display it opens on and the shape of the
// drawn device (its frame's width over height, picture and all). The window holds the framed
// picture with 26 of padding on every side, a 12 gap and the 56-wide rail: 52 of height and
// 120 of width that are not the device.
struct VelkScreenWindow {
    // When the display's size cannot be read.
    static constexpr QSizeF kDisplay{1512, 982};
    // A new picture shape resizes the window only when it differs this much from the last fitted one.
    static constexpr double kRefit = 0.02;

    // "screen:<device>"; a computer's screen uses the same key.
    static QString keyFor(const QString& device) { return QStringLiteral("screen:") + device; }
    // A phone's or tablet's window, whole pixels.
    static QSizeF sizeFor(double frameAspect, QSizeF display);
    static QSizeF minSizeFor(double frameAspect);
    // A computer's window: 16 : 10 of the picture beside its rails, whole pixels.
    static QSizeF computerSizeFor(QSizeF display);
    static constexpr QSizeF kComputerMin{640, 400};
    // Whether a picture of aspect `aspect` asks for a window fitted anew against `fitted`.
    static bool refits(double aspect, double fitted);
};

} // namespace parvolan
