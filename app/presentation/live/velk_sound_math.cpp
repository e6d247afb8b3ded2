/*
 * Computes volumes, labels and shapes for the sound views as pure functions, so the same arguments
 * give the same picture. Motion comes from sines of the time passed in, scaled by level and
 * presence. A pointer's position goes through `valueAt` and then needs `settle`, since the first
 * does not limit its result.
 */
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
    // With a max of 2, 0.95 and 1.07 both become 1.0, while 0.9 stays as it is.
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
        // The sine is moved into 0 to 1 and scaled, so a bar swings between 0.16 and 1.0 at full
        // level and between 0.16 and 0.412 in silence.
        const double live = (std::sin(t * kSpeed[i] + kPhase[i]) * 0.5 + 0.5) * 0.84 * amplitude + 0.16;
        // Presence blends from the resting height at 0 to the moving one at 1, so bars do not jump
        // when sound starts.
        heights.append(std::clamp(kIdle[i] + (live - kIdle[i]) * presence, 0.0, 1.0));
    }
    return heights;
}

double VelkSoundMath::tileFillRadius(double width, double height, double x, double y, double fill) {
    double farthest = 0;
    for (const double cx : {0.0, width})
        for (const double cy : {0.0, height})
            farthest = std::max(farthest, std::hypot(cx - x, cy - y));
    // A 30 by 40 tile tapped in a corner has its farthest corner 50 away, so a fill of 0.5 gives
    // 25.
    return farthest * std::clamp(fill, 0.0, 1.0);
}

QVariantList VelkSoundMath::tileWave(double width, double height, double t, double level, double presence, int layer) {
    const double k = layer == 0 ? 0.0 : 1.0;
    const double speed = layer == 0 ? 2.6 : -2.1;
    // Louder sound raises the water and makes it rougher; a tile coming alive grows into it.
    const double base = (0.8 - 0.16 * level * presence) * height;
    const double amplitude = (5 * level + 2) * presence;
    QVariantList points;
    for (int i = 0; i <= 24; ++i) {
        const double u = i / 24.0;
        points.append(width * u);
        // The layers' speeds differ in sign, so their waves travel in opposite directions; the
        // second also lies 4 lower. At presence 0 the crest is flat.
        points.append(std::sin(u * M_PI * 2.6 + t * speed + 1.3 * k) * amplitude + base + 4 * k);
    }
    return points;
}

} // namespace parvolan
