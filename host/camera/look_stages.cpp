#include "host/camera/look_stages.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace parvolan::camera {

namespace {

// A colour matrix on 8-bit BGRx: each output channel is gain·input + bias (both on 0..1).
cv::Mat colourMatrix(const cv::Mat& picture, double red, double green, double blue, double redBias, double greenBias,
                     double blueBias) {
    cv::Mat out;
    float m[4][5] = {{float(blue), 0, 0, 0, float(blueBias * 255)},
                     {0, float(green), 0, 0, float(greenBias * 255)},
                     {0, 0, float(red), 0, float(redBias * 255)},
                     {0, 0, 0, 0, 255}};
    cv::transform(picture, out, cv::Mat(4, 5, CV_32F, m));
    return out;
}

cv::Mat grey(const cv::Mat& picture, double contrast) {
    cv::Mat luma;
    cv::cvtColor(picture, luma, cv::COLOR_BGRA2GRAY);
    if (contrast != 1.0)
        luma.convertTo(luma, -1, contrast, 128 * (1 - contrast));
    cv::Mat out;
    cv::cvtColor(luma, out, cv::COLOR_GRAY2BGRA);
    return out;
}

cv::Mat saturated(const cv::Mat& picture, double saturation, double contrast) {
    cv::Mat bgr;
    cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    planes[1].convertTo(planes[1], -1, saturation, 0);
    cv::merge(planes, hsv);
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    bgr.convertTo(bgr, -1, contrast, 128 * (1 - contrast));
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    return out;
}

cv::Mat blurred(const cv::Mat& picture, double sigma) {
    // A wide blur on a quarter-size copy looks the same and costs a sixteenth.
    if (sigma < 4) {
        cv::Mat out;
        cv::GaussianBlur(picture, out, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        return out;
    }
    cv::Mat small;
    cv::resize(picture, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(), sigma / 4, sigma / 4, cv::BORDER_REPLICATE);
    cv::Mat out;
    cv::resize(small, out, picture.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat exposed(const cv::Mat& picture, double ev) {
    cv::Mat out;
    picture.convertTo(out, -1, std::pow(2.0, ev), 0);
    return out;
}

// Fills the whole picture with the photo, cropped to the picture's shape around its middle.
cv::Mat coverCropped(const cv::Mat& photo, cv::Size size) {
    const double scale = std::max(double(size.width) / photo.cols, double(size.height) / photo.rows);
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const int x = std::max(0, (scaled.cols - size.width) / 2);
    const int y = std::max(0, (scaled.rows - size.height) / 2);
    return scaled(cv::Rect(x, y, std::min(size.width, scaled.cols), std::min(size.height, scaled.rows))).clone();
}

// out = fore·m + back·(1 − m), per pixel, with m the 8-bit mask.
// Rows in parallel; most of a mask is all person or all background, which is a plain copy.
cv::Mat blendWithMask(const cv::Mat& fore, const cv::Mat& back, const cv::Mat& mask) {
    cv::Mat out(fore.size(), fore.type());
    cv::parallel_for_(cv::Range(0, fore.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* f = fore.ptr<quint32>(y);
            const auto* b = back.ptr<quint32>(y);
            const uchar* m = mask.ptr<uchar>(y);
            auto* o = out.ptr<quint32>(y);
            for (int x = 0; x < fore.cols; ++x) {
                const unsigned a = m[x];
                if (a == 255) {
                    o[x] = f[x];
                } else if (a == 0) {
                    o[x] = b[x];
                } else {
                    quint32 mixed = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        const unsigned v = ((f[x] >> shift) & 0xFF) * a + ((b[x] >> shift) & 0xFF) * (255 - a) + 128;
                        mixed |= quint32((v + (v >> 8)) >> 8) << shift;
                    }
                    o[x] = mixed;
                }
            }
        }
    });
    return out;
}

} // namespace

FilterCatalogue FilterCatalogue::standard() {
    FilterCatalogue catalogue;
    catalogue.add(QStringLiteral("warm"), [](const cv::Mat& p, double) {
        return colourMatrix(p, 1.08, 1.0, 0.86, 0.04, 0.008, -0.024);
    });
    catalogue.add(QStringLiteral("cool"), [](const cv::Mat& p, double) {
        return colourMatrix(p, 0.9, 1.0, 1.12, -0.016, 0.008, 0.047);
    });
    catalogue.add(QStringLiteral("vivid"), [](const cv::Mat& p, double) { return saturated(p, 1.45, 1.06); });
    catalogue.add(QStringLiteral("mono"), [](const cv::Mat& p, double) { return grey(p, 1.0); });
    catalogue.add(QStringLiteral("noir"), [](const cv::Mat& p, double) { return grey(p, 1.35); });
    return catalogue;
}

cv::Mat FilterCatalogue::apply(const QString& name, const cv::Mat& picture, double seconds) const {
    const auto found = m_filters.constFind(name);
    if (found == m_filters.constEnd())
        return picture;
    return (*found)(picture, seconds);
}

cv::Mat mixPictures(const cv::Mat& base, const cv::Mat& styled, double amount) {
    const double a = std::clamp(amount, 0.0, 1.0);
    cv::Mat out;
    cv::addWeighted(styled, a, base, 1 - a, 0, out);
    return out;
}

cv::Mat behindPerson(const cv::Mat& picture, const cv::Mat& mask, const EffectsLook& look, const cv::Mat& photo) {
    const double a = look.backgroundAmount;
    const double s = picture.cols / 1280.0;
    const QString& kind = look.background;
    cv::Mat back;
    if (kind == QLatin1String("blur")) {
        back = blurred(picture, s * (6 + 34 * a));
    } else if (kind == QLatin1String("spotlight")) {
        back = saturated(exposed(picture, -1.2 - 2.2 * a), 0.6, 1.0);
    } else if (kind == QLatin1String("colorPop")) {
        back = grey(picture, 1.08);
    } else if (kind == QLatin1String("color")) {
        back = cv::Mat(picture.size(), picture.type(),
                       cv::Scalar(look.color & 0xFF, (look.color >> 8) & 0xFF, (look.color >> 16) & 0xFF, 255));
    } else if (kind == QLatin1String("photo")) {
        back = photo.empty() ? blurred(picture, 20 * s) : coverCropped(photo, picture.size());
    } else {
        return picture;
    }
    return blendWithMask(picture, back, mask);
}

void drawBorder(cv::Mat& picture, const EffectsLook& look) {
    const int w = picture.cols;
    const int h = picture.rows;
    if (look.border == QLatin1String("cinema")) {
        const double visible = h <= w ? w / 2.39 : 0.68 * h;
        const int bar = int(std::lround(std::max(0.0, (h - visible) / 2)));
        if (bar > 0) {
            picture(cv::Rect(0, 0, w, bar)).setTo(cv::Scalar(0, 0, 0, 255));
            picture(cv::Rect(0, h - bar, w, bar)).setTo(cv::Scalar(0, 0, 0, 255));
        }
    } else if (look.border == QLatin1String("soft")) {
        // A vignette: full light inside 60 % of the larger side from the middle, falling off
        // to dark at the corners.
        const double radius = 0.6 * std::max(w, h);
        const double falloff = 0.35 * radius;
        for (int y = 0; y < h; ++y) {
            uchar* row = picture.ptr<uchar>(y);
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot(x - w / 2.0, y - h / 2.0);
                const double k = d <= radius - falloff ? 1.0 : std::max(0.0, 1.0 - (d - (radius - falloff)) / (2 * falloff));
                for (int c = 0; c < 3; ++c)
                    row[4 * x + c] = uchar(row[4 * x + c] * k);
            }
        }
    }
}

} // namespace parvolan::camera
