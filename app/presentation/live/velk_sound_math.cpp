#include "app/presentation/live/velk_sound_math.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

double VelkSoundMath::valueAt(double x, double width, double max) {
    if (width <= 0)
        return 0;
    return x / width * max;
}

double VelkSoundMath::settle(double value, double max) {
    const double kept = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, max);
    return std::abs(kept - 1.0) < kSnap ? 1.0 : kept;
}

QString VelkSoundMath::percent(double value, double max) {
    const double kept = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, max);
    return QString::number(std::lround(kept * 100)) + QLatin1Char('%');
}

QVariantList VelkSoundMath::barHeights(double t, double level, double presence) {
    static constexpr double kSpeed[] = {7.3, 9.1, 6.2, 8.4};
    static constexpr double kPhase[] = {0.0, 1.9, 3.7, 5.1};
    static constexpr double kIdle[] = {0.42, 0.78, 0.58, 0.34};
    // A silent level still moves the bars a little.
    const double amplitude = level * 0.7 + 0.3;
    QVariantList heights;
    for (int i = 0; i < 4; ++i) {
        const double live = (std::sin(t * kSpeed[i] + kPhase[i]) * 0.5 + 0.5) * 0.84 * amplitude + 0.16;
        heights.append(std::clamp(kIdle[i] + (live - kIdle[i]) * presence, 0.0, 1.0));
    }
    return heights;
}

} // namespace parvolan
