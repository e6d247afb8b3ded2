/*
 * Applies a look's tune sliders to a picture and makes the grain and scanline textures. In
 * adjusted, a step whose sliders are neutral is skipped and the others work on the result of the
 * step before, so their order changes the outcome. Grain picks an offset for the moment, shifts
 * one shared noise tile by it and blends that over the picture.
 */
#include "host/camera/looks/adjustments.h"

#include "host/camera/looks/picture_kit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace parvolan::camera {

namespace {

constexpr int kNoiseSide = 512;

// The endless noise, as one tile of seeded values: the same on every run, so a still camera
// picture with grain looks the same each time it is drawn at the same moment.
const cv::Mat& noiseTile() {
    // A function-local static is built once, even when several threads arrive together, and is
    // read without a lock afterwards.
    static const cv::Mat tile = [] {
        cv::Mat values(kNoiseSide, kNoiseSide, CV_8UC1);
        cv::RNG random(0x5eed0001);
        random.fill(values, cv::RNG::UNIFORM, 0, 256);
        return values;
    }();
    return tile;
}

// The tile moved by `offset` and repeated over `size`.
cv::Mat noiseAt(cv::Size size, cv::Point2d offset) {
    const cv::Mat& tile = noiseTile();
    // The remainder of a negative number is negative in C++, so the side is added and the
    // remainder taken again: -5 becomes 507.
    const int ox = ((int(std::lround(offset.x)) % kNoiseSide) + kNoiseSide) % kNoiseSide;
    const int oy = ((int(std::lround(offset.y)) % kNoiseSide) + kNoiseSide) % kNoiseSide;
    cv::Mat out(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        const uchar* row = tile.ptr<uchar>((y + kNoiseSide - oy) % kNoiseSide);
        uchar* o = out.ptr<uchar>(y);
        int x = 0;
        int from = (kNoiseSide - ox) % kNoiseSide;
        while (x < size.width) {
            // Copies up to the tile's right edge, then starts again at its column 0. For a width
            // of 1280 and an offset of 13 the runs are 13, 512, 512 and 243.
            const int run = std::min(size.width - x, kNoiseSide - from);
            std::copy(row + from, row + from + run, o + x);
            x += run;
            from = 0;
        }
    }
    return out;
}

double value(const EffectsLook& look, const char* key) { return look.adjust.value(QLatin1String(key), 0.0); }

} // namespace

cv::Point2d grainOffset(double now) {
    // At 5 seconds the step is 120, which leaves 23 after the remainder and gives the offset (299,
    // 209.3).
    const auto f = std::int64_t(now * 24);
    const std::int64_t m = f % 97;
    return {13.0 * double(m), 0.7 * 13.0 * double(m)};
}

cv::Mat grain(const cv::Mat& picture, double amount, double now) {
    return kit::softLight(picture, noiseAt(picture.size(), grainOffset(now)), amount);
}

cv::Mat scanlines(const cv::Mat& picture, double strength, double spacing) {
    // One factor per row: a square wave of period 2·spacing whose edges are softened by the
    // stripes' sharpness of 0.4.
    const double width = std::max(spacing, 0.5);
    const double sharpness = 0.4;
    std::vector<float> keep(picture.rows);
    for (int y = 0; y < picture.rows; ++y) {
        // With a spacing of 4, rows 0 to 3 get a darkness of about 1, 0.82, 0.18 and 0; the clamp
        // flattens the wave's peaks into plain stripes.
        const double wave = std::cos(M_PI * (y + 0.5) / width);
        const double dark = std::clamp(0.5 + 0.5 * wave / (1 - sharpness), 0.0, 1.0);
        keep[y] = float(1 - strength * dark);
    }
    cv::Mat out(picture.size(), picture.type());
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            const float k = keep[y];
            for (int x = 0; x < picture.cols; ++x) {
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = uchar(in[4 * x + c] * k + 0.5f);
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    });
    return out;
}

cv::Mat adjusted(const cv::Mat& picture, const EffectsLook& look, double now) {
    if (look.adjust.isEmpty())
        return picture;
    cv::Mat out = picture;
    const double b = value(look, "brightness");
    const double c = value(look, "contrast");
    const double s = value(look, "saturation");
    if (b != 0 || c != 0 || s != 0)
        out = kit::colourControls(out, 0.22 * b, std::max(1 + s, 0.0), 1 + 0.45 * c);
    const double w = value(look, "warmth");
    const double t = value(look, "tint");
    // The matrix is diagonal, so channels do not mix: a warmth of 0.5 alone scales the first by
    // 1.07 and the third by 0.92.
    if (w != 0 || t != 0)
        out = kit::colourMatrix(out, {1 + 0.14 * w + 0.04 * t, 0, 0}, {0, 1 - 0.1 * t, 0}, {0, 0, 1 - 0.16 * w + 0.06 * t});
    if (const double shadows = value(look, "shadows"); shadows != 0)
        out = kit::highlightShadow(out, shadows, 1.0);
    // The radius follows the longer side, 1.6 at 1280 and 0.8 at 640, so sharpening looks alike at
    // a reduced working size.
    if (const double sharpness = value(look, "sharpness"); sharpness > 0)
        out = kit::unsharp(out, 1.6 * std::max(out.cols, out.rows) / 1280.0, 1.4 * sharpness);
    if (const double v = value(look, "vignette"); v > 0) {
        const double side = std::max(out.cols, out.rows);
        out = kit::vignette(out, {out.cols / 2.0, out.rows / 2.0}, 0.62 * side, v, 0.55);
    }
    if (const double g = value(look, "grain"); g > 0)
        out = grain(out, 0.16 * g, now);
    return out;
}

} // namespace parvolan::camera
