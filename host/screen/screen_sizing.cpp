/*
 * Turns a watcher's loosely typed arguments into one of four capture settings, and fits a screen's
 * size to the chosen long side.
 */
#include "host/screen/screen_sizing.h"

#include <algorithm>
#include <cmath>

namespace parvolan::screen {

bool isInteger(const QVariant& value) {
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
        || type == QMetaType::ULongLong;
}

CaptureAsk CaptureAsk::fromArguments(const QVariantMap& arguments) {
    CaptureAsk ask;
    const QVariant fps = arguments.value(QStringLiteral("fps"));
    // Only integers can ask for the slow rate: 45 gives 30, while the double 24.0 gives 60.
    ask.fps = isInteger(fps) && fps.toLongLong() < kFastFps ? kSlowFps : kFastFps;
    const QVariant quality = arguments.value(QStringLiteral("quality"));
    const bool hd = quality.typeId() == QMetaType::QString && quality.toString() == QLatin1String("hd");
    ask.longSide = hd ? kHdLongSide : kFullLongSide;
    return ask;
}

PictureSize captureSize(PictureSize screen, int longSide) {
    const double width = screen.width;
    const double height = screen.height;
    const double longest = std::max(width, height);
    // The cap at 1.0 prevents enlarging, and an empty screen skips the division and ends as 2 by
    // 2. For 1366 by 768 and a long side of 1280 the factor is about 0.937, giving 1280 by 720.
    const double factor = longest > 0 ? std::min(longSide / longest, 1.0) : 1.0;
    // std::round halves away from zero; twice the rounded half keeps the side even.
    const auto even = [factor](double side) { return std::max(2, 2 * int(std::round(side * factor / 2.0))); };
    return {even(width), even(height)};
}

} // namespace parvolan::screen
