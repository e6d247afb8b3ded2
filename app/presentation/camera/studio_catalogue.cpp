/*
 * Turns the studio's slider values into short display texts, with words or a bare zero where a
 * number would say little.
 */
#include "app/presentation/camera/studio_catalogue.h"

#include <algorithm>
#include <cmath>

namespace parvolan::studio {

QString percentText(double value) { return QString::number(std::lround(value * 100)) + QLatin1Char('%'); }

// Rounds before choosing the sign, so 0.004 reads "0" and not "+0".
QString tuneText(double value, bool centred) {
    const long n = std::lround(value * 100);
    if (n == 0)
        return QStringLiteral("0");
    return (centred && n > 0 ? QStringLiteral("+") : QString()) + QString::number(n);
}

QString touchUpText(double value) { return value <= 0 ? QStringLiteral("Off") : percentText(value); }

// Both limits are exclusive: 0.15 reads "15" and 0.85 reads "85".
QString distanceText(double value) {
    if (value < 0.15)
        return QStringLiteral("Far");
    if (value > 0.85)
        return QStringLiteral("Close");
    return QString::number(std::lround(value * 100));
}

// Rounding to tenths first makes -0.04 read "0", never "-0.0".
QString exposureText(double value) {
    const double tenths = std::round(value * 10) / 10;
    if (tenths == 0)
        return QStringLiteral("0");
    return (tenths > 0 ? QStringLiteral("+") : QString()) + QString::number(tenths, 'f', 1);
}

} // namespace parvolan::studio
