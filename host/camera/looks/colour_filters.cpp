/*
 * Turns camera pictures into stylised ones and registers each style under its name in a filter
 * catalogue. A filter gets a picture of four bytes per pixel (blue, green, red, alpha) and the
 * time `now`, and builds its result by chaining steps from the picture kit with the pixel loops
 * written here. The loops run over rows in parallel and write only to their own row, so they share
 * nothing but read-only input. Sizes in pixels are mostly multiplied by a factor of the larger
 * side against 1280, so a look keeps its proportions at other resolutions. The only state kept
 * between calls is the cinema colour cube, filled once on first use.
 */
#include "host/camera/looks/colour_filters.h"

#include "host/camera/looks/adjustments.h"
#include "host/camera/looks/picture_kit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace parvolan::camera {

namespace {

using kit::MatrixRow;

// The size factor of a picture: its larger side against 1280 pixels.
double sizeFactor(const cv::Mat& p) { return std::max(p.cols, p.rows) / 1280.0; }
double largerSide(const cv::Mat& p) { return std::max(p.cols, p.rows); }
cv::Point2d centreOf(const cv::Mat& p) { return {p.cols / 2.0, p.rows / 2.0}; }

// Per-channel edge strength: the gradient of neighbouring values (3×3 Sobel, edges repeated),
// scaled by `intensity`. Both gradients, their sizes and their sum are worked out in one pass
// over three rows, without the four full-size pictures the separate steps would write.
cv::Mat edges(const cv::Mat& picture, double intensity) {
    // Scaled so that a camera's fine texture stays dark and only real outlines light up.
    const float scale = float(intensity / 64);
    const int w = picture.cols, h = picture.rows;
    cv::Mat out(picture.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* up = picture.ptr<uchar>(std::max(y - 1, 0));
            const uchar* mid = picture.ptr<uchar>(y);
            const uchar* down = picture.ptr<uchar>(std::min(y + 1, h - 1));
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < w; ++x) {
                const int l = 4 * std::max(x - 1, 0), m = 4 * x, r = 4 * std::min(x + 1, w - 1);
                for (int c = 0; c < 3; ++c) {
                    const int gx = (up[r + c] - up[l + c]) + 2 * (mid[r + c] - mid[l + c]) + (down[r + c] - down[l + c]);
                    const int gy = (down[l + c] + 2 * down[m + c] + down[r + c]) - (up[l + c] + 2 * up[m + c] + up[r + c]);
                    // Each gradient saturates before the sum, and the sum saturates again. With
                    // intensity 8 the scale is 1/8, so a full 0 to 255 step gives 1020 / 8 =
                    // 127.5, stored as 128; a corner strong in both directions tops out at 255.
                    const int ax = cv::saturate_cast<uchar>(std::abs(float(gx) * scale));
                    const int ay = cv::saturate_cast<uchar>(std::abs(float(gy) * scale));
                    o[m + c] = cv::saturate_cast<uchar>(ax + ay);
                }
                // Alpha is set by hand because `out` starts uninitialised and the channel loop
                // covers only the three colours.
                o[m + 3] = 255;
            }
        }
    });
    return out;
}

// Grey edges of the luma on 0..1, after a light noise-reducing blur.
cv::Mat lumaEdges(const cv::Mat& picture, double noise, double intensity) {
    cv::Mat l = kit::luma(picture);
    // The empty kernel size makes OpenCV derive it from the sigma: noise 0.06 gives a sigma of
    // 1.6, noise 0.04 gives 1.4. The sigma is in pixels and does not grow with the picture.
    if (noise > 0)
        cv::GaussianBlur(l, l, cv::Size(), 1 + 10 * noise, 0, cv::BORDER_REPLICATE);
    cv::Mat gx, gy;
    // A 3×3 Sobel weighs its side by 1 + 2 + 1 = 4, so dividing by 4 · 255 makes a full
    // black-to-white step read 1.0. The ink thresholds in `sketch` and `comic` are on this scale.
    cv::Sobel(l, gx, CV_32F, 1, 0, 3, 1.0 / (4 * 255), 0, cv::BORDER_REPLICATE);
    cv::Sobel(l, gy, CV_32F, 0, 1, 3, 1.0 / (4 * 255), 0, cv::BORDER_REPLICATE);
    cv::Mat magnitude;
    cv::magnitude(gx, gy, magnitude);
    if (intensity != 1.0)
        magnitude *= intensity;
    return magnitude;
}

cv::Mat mono(const cv::Mat& p, double contrast) {
    cv::Mat l = kit::luma(p);
    // Contrast pivots on 128, which stays put: with 1.35 a luma of 200 becomes 270 - 44.8 = 225,
    // and 30 falls below zero and is saturated to 0.
    if (contrast != 1.0)
        l.convertTo(l, -1, contrast, 128 * (1 - contrast));
    return kit::greyPicture(l);
}

cv::Mat chrome(const cv::Mat& p) {
    // Brighter, punchier colour with deeper blacks, as a slide film.
    cv::Mat out = kit::colourControls(p, 0.0, 1.25, 1.12);
    return kit::colourMatrix(out, {1.03, 0, 0, 0, -0.01}, {0, 1.02, 0, 0, -0.01}, {0, 0, 1.0, 0, 0});
}

cv::Mat faded(const cv::Mat& p) {
    // Lifted blacks, softer contrast, muted colour with a touch of warmth.
    const cv::Mat out = kit::colourControls(p, 0.0, 0.72, 0.82);
    return kit::colourMatrix(out, {1.0, 0, 0, 0, 0.05}, {0, 0.98, 0, 0, 0.05}, {0, 0, 0.94, 0, 0.06});
}

cv::Mat neon(const cv::Mat& p) {
    // For a 1920×1080 picture k is 1.5, so the bloom size of 8 becomes 12.
    const double k = sizeFactor(p);
    cv::Mat glow = edges(p, 8);
    glow = kit::colourMatrix(glow, {1, 0, 0.4}, {0, 0.6, 0.6}, {0.3, 0.4, 1.2});
    glow = kit::bloom(glow, 8 * k, 1.0);
    // The glow is added to a strongly darkened copy of the picture, so the scene stays faintly
    // visible and the outlines dominate.
    return kit::addition(glow, kit::exposure(p, -2.2));
}

cv::Mat sketch(const cv::Mat& p) {
    // Dark lines where the noise-reduced luma changes fast, on a warm paper.
    const cv::Mat e = lumaEdges(p, 0.06, 1.2);
    // The whole picture is filled with paper first, opaque; the loop then reads that paper back
    // and darkens it. The order is blue, green, red, so the slightly lower blue is what makes the
    // paper warm.
    cv::Mat out(p.size(), p.type(), cv::Scalar(0.94 * 255, 0.97 * 255, 0.98 * 255, 255));
    const float threshold = 0.12f;
    const float contrast = 40;
    cv::parallel_for_(cv::Range(0, p.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* m = e.ptr<float>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < p.cols; ++x) {
                // Ink starts at an edge strength of 0.12 and is full at 0.12 + 1/40 = 0.145, a
                // narrow ramp that gives hard but not jagged lines. A strength of 0.13 gives ink
                // 0.4, so a paper value of 250 becomes 150.
                const float ink = std::clamp((m[x] - threshold) * contrast, 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = uchar(o[4 * x + c] * (1 - ink) + 0.5f);
            }
        }
    });
    return out;
}

cv::Mat comic(const cv::Mat& p) {
    // Flat poster colours under black ink outlines.
    cv::Mat flat = kit::posterizedControls(kit::blurred(p, 1.5 * sizeFactor(p)), 0.02, 1.35, 1.15, 6);
    // Outlines are taken from the original picture, not from `flat`, as the borders between poster
    // colours would otherwise be drawn as ink too.
    const cv::Mat e = lumaEdges(p, 0.04, 1.0);
    cv::parallel_for_(cv::Range(0, p.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* m = e.ptr<float>(y);
            uchar* o = flat.ptr<uchar>(y);
            for (int x = 0; x < p.cols; ++x) {
                // A softer ramp than the sketch's: ink starts at 0.08 and is full at about 0.163.
                // It scales the poster colours in place and leaves alpha alone.
                const float ink = std::clamp((m[x] - 0.08f) * 12, 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = uchar(o[4 * x + c] * (1 - ink) + 0.5f);
            }
        }
    });
    return flat;
}

// Four rotated dot screens (cyan 15°, magenta 75°, yellow 0°, black 45°), dots of `width`.
// Each screen's coordinates are a straight line along a row, so a row starts from its first
// pixel's and moves by a fixed step; single precision keeps the dots' edges where they were.
cv::Mat halftone(const cv::Mat& p, double width, double sharpness) {
    const cv::Point2d c = centreOf(p);
    const double angles[4] = {15, 75, 0, 45};
    float stepU[4], stepV[4];
    double cosines[4], sines[4];
    // Coordinates are measured in dot cells, so one unit of u or v is `width` pixels. `width` must
    // be above zero; the registered filter keeps it at 5 or more.
    for (int i = 0; i < 4; ++i) {
        cosines[i] = std::cos(angles[i] * M_PI / 180);
        sines[i] = std::sin(angles[i] * M_PI / 180);
        stepU[i] = float(cosines[i] / width);
        stepV[i] = float(-sines[i] / width);
    }
    // Steepness of a dot's rim, per cell. Sharpness 0.8 gives 17, so the rim fades over 1/17 of a
    // cell, about half a pixel for dots 9 wide.
    const float edge = float(1 + 20 * sharpness);
    const float toRadius = float(1 / M_PI);
    cv::Mat out(p.size(), p.type());
    cv::parallel_for_(cv::Range(0, p.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float startU[4], startV[4];
            for (int i = 0; i < 4; ++i) {
                // The row's first pixel is rotated about the picture's centre, which pins the
                // screens there. Starting afresh on each row keeps rows independent and stops
                // rounding errors from building up down the picture.
                startU[i] = float(((0 - c.x) * cosines[i] + (y - c.y) * sines[i]) / width);
                startV[i] = float((-(0 - c.x) * sines[i] + (y - c.y) * cosines[i]) / width);
            }
            const uchar* in = p.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < p.cols; ++x) {
                const float r = in[4 * x + 2] * (1.0f / 255), g = in[4 * x + 1] * (1.0f / 255), b = in[4 * x] * (1.0f / 255);
                // Black takes the part of the darkness common to all three colours, and the inks
                // carry what is left. Red 1, green 0.5, blue 0.5 gives key 0, magenta 0.5 and
                // yellow 0.5.
                const float key = 1 - std::max({r, g, b});
                // The floor avoids dividing by zero on pure black, where the three numerators are
                // 0 and so the coloured inks stay 0.
                const float rest = 1 / std::max(1 - key, 1e-6f);
                const float cover[4] = {(1 - r - key) * rest, (1 - g - key) * rest, (1 - b - key) * rest, key};
                float ink[4];
                for (int i = 0; i < 4; ++i) {
                    const float u = startU[i] + float(x) * stepU[i];
                    const float v = startV[i] + float(x) * stepV[i];
                    // `floor` rather than a cast, because coordinates left of or above the centre
                    // can be negative and a cast would round them towards zero. The result is the
                    // offset from the cell's middle, -0.5 to 0.5.
                    const float fu = u - std::floor(u) - 0.5f;
                    const float fv = v - std::floor(v) - 0.5f;
                    const float d = std::sqrt(fu * fu + fv * fv);
                    // The radius makes the dot's area equal the wanted cover of a unit cell, as π
                    // · r² = cover. A cover of 0.5 gives a radius of about 0.4.
                    const float radius = std::sqrt(std::clamp(cover[i], 0.0f, 1.0f) * toRadius);
                    ink[i] = std::clamp((radius - d) * edge + 0.5f, 0.0f, 1.0f);
                }
                const float k = 1 - ink[3];
                // Each ink removes its opposite colour: cyan red, magenta green, yellow blue.
                // Black scales all three.
                o[4 * x + 2] = uchar(255 * (1 - ink[0]) * k + 0.5f);
                o[4 * x + 1] = uchar(255 * (1 - ink[1]) * k + 0.5f);
                o[4 * x] = uchar(255 * (1 - ink[2]) * k + 0.5f);
                o[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

// Square blocks of side `scale` laid out from the centre, each the colour at its middle.
cv::Mat pixellated(const cv::Mat& p, double scale) {
    cv::Mat out(p.size(), p.type());
    const cv::Point2d c = centreOf(p);
    // Starts at or before the left edge, so that a block border falls on the centre. With 100
    // columns and blocks of 8 the centre is 50 and the start is 50 - 7 · 8 = -6, making the first
    // visible block 2 pixels wide.
    const double startX = c.x - std::ceil(c.x / scale) * scale;
    const double startY = c.y - std::ceil(c.y / scale) * scale;
    for (double top = startY; top < p.rows; top += scale) {
        for (double left = startX; left < p.cols; left += scale) {
            const int x0 = std::max(0, int(std::lround(left)));
            const int y0 = std::max(0, int(std::lround(top)));
            // The right edge is rounded from the same sum that becomes the next block's left, so
            // blocks meet without gaps. That matters because `out` is uninitialised and the blocks
            // alone fill it.
            const int x1 = std::min(p.cols, int(std::lround(left + scale)));
            const int y1 = std::min(p.rows, int(std::lround(top + scale)));
            if (x1 <= x0 || y1 <= y0)
                continue;
            // The middle of a cut-off block can lie outside the picture, so the sample point is
            // clamped; in the example above -6 + 4 = -2 becomes 0.
            const int sx = std::clamp(int(left + scale / 2), 0, p.cols - 1);
            const int sy = std::clamp(int(top + scale / 2), 0, p.rows - 1);
            out(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(cv::Scalar(p.at<cv::Vec4b>(sy, sx)));
        }
    }
    return out;
}

// Luma mapped through colour stops (blue, green, red per stop).
cv::Mat paletted(const cv::Mat& p, const std::vector<std::pair<double, cv::Vec3d>>& stops) {
    // Colours are worked out once per luma value, not per pixel. The stops must be in ascending
    // order and number at least two, since `stops[1]` is read straight away.
    cv::Mat lut(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
        const double t = v / 255.0;
        std::size_t i = 1;
        while (i + 1 < stops.size() && stops[i].first < t)
            ++i;
        const auto& [t0, c0] = stops[i - 1];
        const auto& [t1, c1] = stops[i];
        // The position between the two stops, with a floor for stops that coincide. For `thermal`,
        // luma 128 is t = 0.502, between 0.4 and 0.6, so k is about 0.51 and the colour is blue
        // 93, green 15, red 223.
        const double k = std::clamp((t - t0) / std::max(t1 - t0, 1e-9), 0.0, 1.0);
        const cv::Vec3d c = c0 * (1 - k) + c1 * k;
        lut.at<cv::Vec3b>(0, v) = cv::Vec3b(uchar(c[0]), uchar(c[1]), uchar(c[2]));
    }
    cv::Mat grey3;
    // The luma is repeated in three channels because `cv::LUT` pairs each channel of a
    // three-channel table with the same channel of its source.
    cv::cvtColor(kit::luma(p), grey3, cv::COLOR_GRAY2BGR);
    cv::Mat coloured;
    cv::LUT(grey3, lut, coloured);
    cv::Mat out;
    cv::cvtColor(coloured, out, cv::COLOR_BGR2BGRA);
    return out;
}

cv::Mat thermal(const cv::Mat& p) {
    return paletted(p, {{0.0, {40, 0, 0}},
                        {0.2, {160, 0, 30}},
                        {0.4, {170, 0, 190}},
                        {0.6, {20, 30, 255}},
                        {0.8, {0, 200, 255}},
                        {1.0, {230, 255, 255}}});
}

// The stops run from light to dark, so the result is a tinted negative: black turns nearly white
// and white nearly black.
cv::Mat xray(const cv::Mat& p) { return paletted(p, {{0.0, {255, 245, 235}}, {0.55, {150, 120, 95}}, {1.0, {20, 5, 0}}}); }

// Six mirrored wedges about the centre, turned by `angle`. The folding is continuous (each wedge
// mirrors its neighbour), so the map is worked out on a half-size grid and spread by resizing.
cv::Mat kaleidoscope(const cv::Mat& p, int count, double angle) {
    const cv::Point2d c = centreOf(p);
    const double wedge = 2 * M_PI / count;
    const cv::Size half((p.cols + 1) / 2, (p.rows + 1) / 2);
    cv::Mat mapX(half, CV_32F), mapY(half, CV_32F);
    cv::parallel_for_(cv::Range(0, half.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* mx = mapX.ptr<float>(y);
            float* my = mapY.ptr<float>(y);
            for (int x = 0; x < half.width; ++x) {
                // A half-size cell x stands for full-size pixels 2x and 2x + 1, whose middle is 2x
                // + 0.5. This matches how `cv::resize` lines up the two grids, so the spread map
                // is not offset.
                const double dx = 2 * x + 0.5 - c.x, dy = 2 * y + 0.5 - c.y;
                const double r = std::hypot(dx, dy);
                // The angle is folded into half a wedge. With six wedges of 60°, 50° mirrors to
                // 10°; `fmod` keeps the sign, so -20° first becomes 40° and then 20°.
                double a = std::fmod(std::atan2(dy, dx) - angle, wedge);
                if (a < 0)
                    a += wedge;
                if (a > wedge / 2)
                    a = wedge - a;
                mx[x] = float(c.x + r * std::cos(a + angle));
                my[x] = float(c.y + r * std::sin(a + angle));
            }
        }
    });
    cv::Mat fullX, fullY;
    cv::resize(mapX, fullX, p.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(mapY, fullY, p.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out;
    // Folding keeps the distance from the centre but changes the direction, so a corner's source
    // can fall beyond a nearer edge; reflection fills those places with picture instead of black.
    cv::remap(p, out, fullX, fullY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

cv::Mat vintage(const cv::Mat& p, double now) {
    cv::Mat out = kit::sepia(p, 0.45);
    out = kit::colourControls(out, 0, 0.85, 0.92);
    out = kit::colourMatrix(out, {0.92, 0, 0, 0, 0.07}, {0, 0.9, 0, 0, 0.06}, {0, 0, 0.85, 0, 0.05});
    // Grain goes on after the toning, so it is not tinted, and before the vignette, so it is
    // shaded towards the corners with the picture. It is the only step that uses `now`.
    out = grain(out, 0.1, now);
    return kit::vignette(out, centreOf(p), 0.6 * largerSide(p), 0.7, 0.5);
}

cv::Mat night(const cv::Mat& p, double now) {
    const double k = sizeFactor(p);
    // Colour is dropped first so that the matrix below sees brightness alone; its strong middle
    // row then gives an even green, whatever the scene's colours.
    cv::Mat out = mono(p, 1.0);
    out = kit::exposure(out, 0.6);
    out = kit::colourMatrix(out, {0.25, 0, 0}, {0, 1.1, 0, 0, 0.04}, {0, 0, 0.25});
    out = grain(out, 0.25, now);
    // The scanline size is held at 2 or more; that floor takes over when the larger side is under
    // about 853 pixels.
    out = scanlines(out, 0.18, std::max(3 * k, 2.0));
    return kit::vignette(out, centreOf(p), 0.5 * largerSide(p), 1.2, 0.4);
}

cv::Mat drama(const cv::Mat& p) {
    const double k = sizeFactor(p);
    cv::Mat out = kit::highlightShadow(p, 0.4, 0.7);
    // Contrast comes after highlights and shadows are evened out, and sharpening after both, so it
    // works on the final tones. The vignette is last and stays unsharpened.
    out = kit::colourControls(out, 0, 0.8, 1.32);
    out = kit::unsharp(out, 3 * k, 0.6);
    return kit::vignette(out, centreOf(p), 0.55 * largerSide(p), 0.9, 0.5);
}

// Red moved sideways by `redShift` and blue by `blueShift` whole pixels, green kept, what is
// uncovered black: the channel split and the sum of the three in one pass.
cv::Mat channelsApart(const cv::Mat& p, double redShift, double blueShift) {
    const int dr = int(std::lround(redShift));
    const int db = int(std::lround(blueShift));
    cv::Mat out(p.size(), p.type());
    cv::parallel_for_(cv::Range(0, p.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = p.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < p.cols; ++x) {
                // Reads from x - dr, so a positive shift moves red to the right: with dr = 10,
                // column 10 shows column 0's red and columns 0 to 9 have none. The input must stay
                // separate from `out`, as its pixels are still needed further along the row.
                const int rx = x - dr;
                const int bx = x - db;
                o[4 * x] = bx >= 0 && bx < p.cols ? in[4 * bx] : 0;
                o[4 * x + 1] = in[4 * x + 1];
                o[4 * x + 2] = rx >= 0 && rx < p.cols ? in[4 * rx + 2] : 0;
                o[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

} // namespace

// A 24-step colour table that warms highlights, cools shadows and adds contrast. `call_once` lets
// several render threads ask at the same time: the later ones wait until it is filled. The
// reference stays valid for the whole run.
const std::array<float, 24 * 24 * 24 * 4>& cinemaCube() {
    static std::once_flag once;
    static std::array<float, 24 * 24 * 24 * 4> cube;
    std::call_once(once, [] {
        // Contrast of 1.12 about mid-grey, clamped so that entries stay on 0..1, which
        // `throughCube` relies on when it casts to bytes.
        const auto graded = [](float x) { return std::clamp((x - 0.5f) * 1.12f + 0.5f, 0.0f, 1.0f); };
        for (int l = 0; l < 24; ++l)
            for (int j = 0; j < 24; ++j)
                for (int i = 0; i < 24; ++i) {
                    const float r = float(i) / 23, g = float(j) / 23, b = float(l) / 23;
                    const float L = 0.2126f * r + 0.7152f * g + 0.0722f * b;
                    // Red runs fastest, then green, then blue, with four floats per entry;
                    // `throughCube` indexes in the same order.
                    float* entry = &cube[4 * (i + 24 * j + 576 * l)];
                    // The shifts are weighted by luma L. White keeps red and green at 1 while blue
                    // drops to about 0.95; black keeps red and green at 0 while blue rises to
                    // about 0.03.
                    entry[0] = graded(r + 0.1f * L - 0.06f * (1 - L));
                    entry[1] = graded(g + 0.02f * L + 0.02f * (1 - L));
                    entry[2] = graded(b - 0.1f * L + 0.08f * (1 - L));
                    entry[3] = 1;
                }
    });
    return cube;
}

// Looks each pixel up in a colour cube, mixing the eight entries around it by nearness. `cube`
// must hold side³ entries of four floats, red fastest, with values on 0..1, and `side` must be at
// least 2. The cube's own fourth value is not used: alpha is copied from the picture.
cv::Mat throughCube(const cv::Mat& picture, const float* cube, int side) {
    cv::Mat out(picture.size(), picture.type());
    const float scale = float(side - 1) / 255;
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x) {
                const float fr = in[4 * x + 2] * scale, fg = in[4 * x + 1] * scale, fb = in[4 * x] * scale;
                // The lower corner stops at side - 2 so that the upper one always exists. With
                // side 24, red 100 gives 9.02, so entries 9 and 10 mix at 0.98 and 0.02; red 255
                // uses entry 22 with all the weight on 23.
                const int r0 = std::min(int(fr), side - 2), g0 = std::min(int(fg), side - 2), b0 = std::min(int(fb), side - 2);
                const float dr = fr - r0, dg = fg - g0, db = fb - b0;
                float mixed[3] = {0, 0, 0};
                for (int corner = 0; corner < 8; ++corner) {
                    const int ir = corner & 1, ig = (corner >> 1) & 1, ib = (corner >> 2) & 1;
                    const float w = (ir ? dr : 1 - dr) * (ig ? dg : 1 - dg) * (ib ? db : 1 - db);
                    const float* e = cube + 4 * ((r0 + ir) + side * (g0 + ig) + side * side * (b0 + ib));
                    mixed[0] += w * e[0];
                    mixed[1] += w * e[1];
                    mixed[2] += w * e[2];
                }
                o[4 * x + 2] = uchar(mixed[0] * 255 + 0.5f);
                o[4 * x + 1] = uchar(mixed[1] * 255 + 0.5f);
                o[4 * x] = uchar(mixed[2] * 255 + 0.5f);
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    });
    return out;
}

// Splits red and blue apart by a trembling distance, at times tears a band sideways, and lays
// scanlines over it all. All movement follows from `now`, so the same picture and time take the
// same path.
cv::Mat glitched(const cv::Mat& p, double now) {
    const double k = sizeFactor(p);
    // Two sines of unrelated speeds make an irregular jitter j on -1..1. The split uses its size,
    // 6 to 16 pixels at k = 1, while the tear also uses its sign as direction.
    const double j = 0.6 * std::sin(9 * now) + 0.4 * std::sin(23 * now);
    const double a = 10 * std::abs(j) + 6;
    cv::Mat split = channelsApart(p, a * k, -a * k);
    // The tear shows in two out of every five steps of `now * 7`, so it flickers instead of
    // staying on.
    if (std::int64_t(now * 7) % 5 <= 1) {
        const std::int64_t m = std::int64_t(now * 13) % 10;
        // The band's height above the bottom edge jumps among ten steps; rows count down from
        // the top, so its top row is that far plus its own height up from the last row.
        const int height = std::max(1, int(std::lround(0.06 * p.rows)));
        const int above = int(p.rows * double(m) / 10);
        // With 720 rows and m = 3 the band is 43 high, 216 rows lie below it, and its top row is
        // 720 - 216 - 43 = 461.
        const int top = std::max(0, p.rows - above - height);
        const cv::Rect band(0, top, p.cols, std::min(height, p.rows - above - top));
        if (band.height > 0) {
            const cv::Mat torn = kit::shifted(split(band), 30 * k * j);
            // Only what the moved band covers lands: the part it leaves uncovered keeps the split.
            const int dx = int(std::lround(30 * k * j));
            // The covered columns run from dx to the right edge for a shift to the right, and from
            // 0 to cols + dx for one to the left. A shift as wide as the picture leaves none,
            // which the check below catches.
            const int from = std::max(0, dx), to = std::min(p.cols, p.cols + dx);
            if (to > from)
                torn(cv::Rect(from, 0, to - from, band.height)).copyTo(split(band)(cv::Rect(from, 0, to - from, band.height)));
        }
    }
    return scanlines(split, 0.12, std::max(3 * k, 2.0));
}

cv::Mat taped(const cv::Mat& p, double now) {
    const double k = sizeFactor(p);
    // Only red moves, by 4 pixels at k = 1. The blur further down softens this coloured fringe,
    // while grain and scanlines come after the blur and stay crisp.
    cv::Mat out = channelsApart(p, 4 * k, 0);
    out = kit::colourControls(out, 0, 1.3, 1.05);
    out = kit::blurred(out, 0.8 * k);
    out = grain(out, 0.14, now);
    return scanlines(out, 0.14, std::max(4 * k, 2.0));
}

// Fills the catalogue with the filters by name. The lambdas capture nothing, so a result depends
// only on the picture and the time; those that leave the `double` unnamed are still looks that
// ignore time.
void addColourFilters(FilterCatalogue& catalogue) {
    using Picture = const cv::Mat&;
    catalogue.add(QStringLiteral("vivid"), [](Picture p, double) {
        return kit::colourControls(kit::vibrance(p, 0.85), 0, 1.2, 1.06);
    });
    catalogue.add(QStringLiteral("warm"), [](Picture p, double) {
        return kit::colourMatrix(p, {1.08, 0, 0, 0, 0.04}, {0, 1, 0, 0, 0.008}, {0, 0, 0.86, 0, -0.024});
    });
    catalogue.add(QStringLiteral("cool"), [](Picture p, double) {
        return kit::colourMatrix(p, {0.9, 0, 0, 0, -0.016}, {0, 1, 0, 0, 0.008}, {0, 0, 1.12, 0, 0.047});
    });
    // The 24 must match the side of the cube, as `throughCube` gets a bare pointer and cannot
    // check it.
    catalogue.add(QStringLiteral("cinema"), [](Picture p, double) { return throughCube(p, cinemaCube().data(), 24); });
    catalogue.add(QStringLiteral("golden"), [](Picture p, double) {
        const cv::Mat toned = kit::colourMatrix(p, {1.1, 0.04, 0, 0, 0.05}, {0.02, 1.02, 0, 0, 0.025}, {0, 0, 0.8, 0, -0.02});
        return kit::bloom(toned, 10 * sizeFactor(p), 0.45);
    });
    catalogue.add(QStringLiteral("chrome"), [](Picture p, double) { return chrome(p); });
    catalogue.add(QStringLiteral("fade"), [](Picture p, double) { return faded(p); });
    catalogue.add(QStringLiteral("vintage"), [](Picture p, double now) { return vintage(p, now); });
    catalogue.add(QStringLiteral("dream"), [](Picture p, double) {
        return kit::colourControls(kit::bloom(p, 18 * sizeFactor(p), 0.9), 0.04, 1.1, 1.0);
    });
    catalogue.add(QStringLiteral("drama"), [](Picture p, double) { return drama(p); });
    catalogue.add(QStringLiteral("mono"), [](Picture p, double) { return mono(p, 1.0); });
    catalogue.add(QStringLiteral("noir"), [](Picture p, double) { return mono(p, 1.35); });
    catalogue.add(QStringLiteral("cyber"), [](Picture p, double) {
        cv::Mat out = kit::colourMatrix(p, {1.15, 0, 0.2, 0, 0.02}, {0, 0.75, 0.15, 0, -0.02}, {0.2, 0.1, 1.3, 0, 0.06});
        out = kit::bloom(out, 12 * sizeFactor(p), 0.7);
        return kit::colourControls(out, 0, 1, 1.15);
    });
    catalogue.add(QStringLiteral("neon"), [](Picture p, double) { return neon(p); });
    catalogue.add(QStringLiteral("comic"), [](Picture p, double) { return comic(p); });
    catalogue.add(QStringLiteral("sketch"), [](Picture p, double) { return sketch(p); });
    catalogue.add(QStringLiteral("posterize"), [](Picture p, double) {
        return kit::posterizedControls(p, 0, 1.6, 1.1, 5);
    });
    // The dots are 9 pixels at k = 1 and never under 5, a floor reached when the larger side is
    // below about 711 pixels.
    catalogue.add(QStringLiteral("halftone"), [](Picture p, double) { return halftone(p, std::max(9 * sizeFactor(p), 5.0), 0.8); });
    // About 70 blocks span the width; below 560 pixels the block side stays at 8 and there are
    // fewer of them.
    catalogue.add(QStringLiteral("pixel"), [](Picture p, double) { return pixellated(p, std::max(p.cols / 70.0, 8.0)); });
    catalogue.add(QStringLiteral("thermal"), [](Picture p, double) { return thermal(p); });
    catalogue.add(QStringLiteral("night"), [](Picture p, double now) { return night(p, now); });
    catalogue.add(QStringLiteral("xray"), [](Picture p, double) { return xray(p); });
    catalogue.add(QStringLiteral("glitch"), [](Picture p, double now) { return glitched(p, now); });
    catalogue.add(QStringLiteral("vhs"), [](Picture p, double now) { return taped(p, now); });
    // The pattern turns steadily with time, by 0.15 radians for each unit of `now`.
    catalogue.add(QStringLiteral("kaleido"), [](Picture p, double now) { return kaleidoscope(p, 6, 0.15 * now); });
}

} // namespace parvolan::camera
