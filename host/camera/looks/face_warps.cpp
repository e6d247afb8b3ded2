/*
 * Bends or softens the picture around detected faces, using points and radii measured in eye
 * spans. The warps share lens(), which remaps a circle through a profile function, and warped()
 * chains one lens after another so that each works on the previous result. Skin smoothing instead
 * builds a float mask of face patches with holes at the eyes and mouth, then mixes a blurred
 * picture in through it. The input pixels are never written, but a call with nothing to do returns
 * the input Mat itself, sharing its pixels.
 */
#include "host/camera/looks/face_warps.h"

#include "host/camera/looks/picture_kit.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace parvolan::camera {

namespace {

// Remaps the square around `centre` through `sourceAt(t)`: the share of the distance to the
// centre at which a point at share t of the radius takes its colour (t < 1; beyond, unchanged).
template <typename Profile>
cv::Mat lens(const cv::Mat& picture, QPointF centre, double radius, Profile sourceAt) {
    const cv::Rect whole(0, 0, picture.cols, picture.rows);
    // The two extra pixels make up for rounding the corner down: centre 10.6 with radius 5 starts
    // at 5 and spans 12, covering 5.6 to 15.6. Clipping to the picture leaves an empty square when
    // the circle lies wholly outside.
    const cv::Rect square = cv::Rect(int(std::floor(centre.x() - radius)), int(std::floor(centre.y() - radius)),
                                     int(std::ceil(2 * radius)) + 2, int(std::ceil(2 * radius)) + 2) & whole;
    cv::Mat out = picture.clone();
    if (square.empty() || radius < 1)
        return out;
    cv::Mat mapX(square.size(), CV_32F), mapY(square.size(), CV_32F);
    for (int y = 0; y < square.height; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        for (int x = 0; x < square.width; ++x) {
            const double dx = square.x + x - centre.x();
            const double dy = square.y + y - centre.y();
            const double t = std::hypot(dx, dy) / radius;
            const double k = t < 1 ? sourceAt(t) : 1.0;
            // The maps hold positions in the whole picture, not in the square, because remap reads
            // from the full picture. A pixel outside the circle has k = 1 and maps to itself, so
            // the square's corners stay unchanged.
            mx[x] = float(centre.x() + dx * k);
            my[x] = float(centre.y() + dy * k);
        }
    }
    cv::Mat region;
    cv::remap(picture, region, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    region.copyTo(out(square));
    return out;
}

// Expects t in 0..1 and is flat at both ends, which keeps the warps and patches free of a visible
// rim.
double smooth(double t) { return t * t * (3 - 2 * t); }

// An elliptical alpha patch: `alpha` inside the inner radii, falling smoothly to 0 at the outer.
void addPatch(cv::Mat& mask, QPointF centre, QPointF up, double across, double along, double inner, double alpha) {
    // The ellipse may be turned any way, so the box uses the longer radius on both axes.
    const double reach = std::max(across, along);
    const cv::Rect whole(0, 0, mask.cols, mask.rows);
    const cv::Rect box = cv::Rect(int(centre.x() - reach) - 1, int(centre.y() - reach) - 1, int(2 * reach) + 3, int(2 * reach) + 3) & whole;
    // Perpendicular to up, which must have unit length for u and v to be measured in radii. An
    // upright (0, -1) gives (1, 0).
    const QPointF right(-up.y(), up.x());
    for (int y = box.y; y < box.y + box.height; ++y) {
        float* row = mask.ptr<float>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            const QPointF d(x - centre.x(), y - centre.y());
            const double u = (d.x() * right.x() + d.y() * right.y()) / across;
            const double v = (d.x() * up.x() + d.y() * up.y()) / along;
            const double r = std::hypot(u, v);
            const double k = r <= inner ? 1.0 : r >= 1 ? 0.0 : 1 - smooth((r - inner) / (1 - inner));
            const float a = float(alpha * k);
            // Source-over of alpha on alpha.
            row[x] = row[x] + a * (1 - row[x]);
        }
    }
}

// Opens a round hole: nothing within `inner`, the mask kept from `outer` outwards.
void openHole(cv::Mat& mask, QPointF centre, double inner, double outer) {
    const cv::Rect whole(0, 0, mask.cols, mask.rows);
    const cv::Rect box = cv::Rect(int(centre.x() - outer) - 1, int(centre.y() - outer) - 1, int(2 * outer) + 3, int(2 * outer) + 3) & whole;
    for (int y = box.y; y < box.y + box.height; ++y) {
        float* row = mask.ptr<float>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double d = std::hypot(x - centre.x(), y - centre.y());
            const double hole = d <= inner ? 1.0 : d >= outer ? 0.0 : 1 - (d - inner) / (outer - inner);
            // Multiplying only lowers what is already in the mask, so a face's patch has to be
            // added before its holes are opened.
            row[x] = float(row[x] * (1 - hole));
        }
    }
}

} // namespace

cv::Mat bumped(const cv::Mat& picture, QPointF centre, double radius, double scale) {
    // The middle takes its colour from nearer the centre, so it is seen larger; the edge of the
    // circle is left where it was.
    return lens(picture, centre, radius, [scale](double t) { return 1 - scale * (1 - smooth(t)) * (1 - t); });
}

cv::Mat pinched(const cv::Mat& picture, QPointF centre, double radius, double scale) {
    return lens(picture, centre, radius, [scale](double t) {
        const double k = 1 + scale * (1 - smooth(t));
        // Never read from beyond the circle's edge: the warp stays inside its circle.
        return std::min(k, 1 / std::max(t, 1e-6));
    });
}

cv::Mat warped(const cv::Mat& picture, const std::vector<EffectsFace>& faces, const QString& sticker) {
    const bool eyes = sticker == QLatin1String("bigEyes");
    const bool bubble = sticker == QLatin1String("bubble");
    const bool tiny = sticker == QLatin1String("tiny");
    if ((!eyes && !bubble && !tiny) || faces.empty())
        return picture;
    // Shares the input's pixels at first; lens() returns a fresh copy each time, so reassigning
    // out leaves the input untouched.
    cv::Mat out = picture;
    for (const EffectsFace& face : faces) {
        const double span = std::max(face.eyeSpan(), 1.0);
        if (eyes) {
            out = bumped(out, face.eyeA, 0.75 * span, 0.55);
            // Reads the result of the first eye, so both enlargements survive where their circles
            // overlap.
            out = bumped(out, face.eyeB, 0.75 * span, 0.55);
        } else if (bubble) {
            out = bumped(out, face.point(0, -0.4), 2.4 * span, 0.6);
        } else {
            out = pinched(out, face.point(0, -0.4), 2.6 * span, 0.65);
        }
    }
    return out;
}

cv::Mat touchedUp(const cv::Mat& picture, const std::vector<EffectsFace>& faces, double amount) {
    if (faces.empty())
        return picture;
    cv::Mat mask = cv::Mat::zeros(picture.size(), CV_32F);
    for (const EffectsFace& face : faces) {
        const double span = std::max(face.eyeSpan(), 1.0);
        const double outer = 1.25 * span;
        addPatch(mask, face.point(0, -0.55), face.up(), outer, 1.3 * outer, 0.55, 0.75 * amount);
        for (const QPointF& keep : {face.eyeA, face.eyeB, face.mouth})
            openHole(mask, keep, 0.18 * span, 0.38 * span);
    }
    const double first = std::max(faces.front().eyeSpan(), 1.0);
    // One blur serves the whole picture, sized by the first face and never below 2. A span of 100
    // with amount 1 gives 7 * 1.5 = 10.5.
    const double sigma = std::max(0.07 * first * (0.5 + amount), 2.0);
    const cv::Mat smooth = kit::colourControls(kit::blurred(picture, sigma), 0.025 * amount, 1, 1);
    cv::Mat out(picture.size(), picture.type());
    // Rows can run in parallel because each one writes only its own output row and the inputs are
    // only read.
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* in = picture.ptr<uchar>(y);
            const uchar* s = smooth.ptr<uchar>(y);
            const float* m = mask.ptr<float>(y);
            uchar* o = out.ptr<uchar>(y);
            for (int x = 0; x < picture.cols; ++x) {
                const float a = std::clamp(m[x], 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c)
                    o[4 * x + c] = uchar(in[4 * x + c] + (s[4 * x + c] - in[4 * x + c]) * a + 0.5f);
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    });
    return out;
}

} // namespace parvolan::camera
