/*
 * Paints the border, the clock pill and the name tag straight into the finished picture's pixels.
 * Each item comes from the art object as a ready image and is laid over the picture through a
 * painter on the same memory, while bars and vignette work on the matrix itself. The border goes
 * first, so the pill and the tag lie over it. Positions and sizes are shares of the shorter side.
 */
#include "host/camera/looks/overlays.h"

#include "host/camera/looks/picture_kit.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace parvolan::camera {

namespace {

// The picture's pixels as a painting surface (no copy).
QImage surfaceOf(cv::Mat& picture) {
    // The image only borrows the matrix's memory, so the matrix must outlive it and must not be
    // reallocated meanwhile. RGB32 ignores the fourth byte.
    return QImage(picture.data, picture.cols, picture.rows, int(picture.step), QImage::Format_RGB32);
}

void placeOver(cv::Mat& picture, const QImage& item, QPointF at) {
    if (item.isNull())
        return;
    QImage surface = surfaceOf(picture);
    QPainter painter(&surface);
    painter.drawImage(at, item);
}

// A premultiplied frame with its hues turned.
QImage hueTurned(const QImage& frame, double radians) {
    QImage out(frame.size(), QImage::Format_ARGB32_Premultiplied);
    const cv::Mat in(frame.height(), frame.width(), CV_8UC4, const_cast<uchar*>(frame.constBits()), frame.bytesPerLine());
    // Both matrix headers wrap image memory. Size and type match, so copyTo fills the pixels of
    // `out` instead of allocating; the const_cast above serves reading only.
    kit::hueTurned(in, radians).copyTo(cv::Mat(out.height(), out.width(), CV_8UC4, out.bits(), out.bytesPerLine()));
    return out;
}

} // namespace

const QStringList& borderNames() {
    static const QStringList names{"none", "cinema", "neon", "rec", "soft"};
    return names;
}

const QStringList& tagStyles() {
    static const QStringList names{"glass", "bold", "neon"};
    return names;
}

QString recordingBadge(double elapsed) {
    // Whole seconds, rounded down, with negative times as zero: 3725.9 gives 3725, shown as
    // 01:02:05.
    const auto n = std::int64_t(std::max(elapsed, 0.0));
    return QStringLiteral("REC  %1:%2:%3")
        .arg(n / 3600, 2, 10, QLatin1Char('0'))
        .arg((n / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(n % 60, 2, 10, QLatin1Char('0'));
}

// Counts half seconds and shows the dot on even ones: 1.3 s gives 2, shown; 1.6 s gives 3, hidden.
bool recordingDot(double elapsed) { return std::int64_t(std::max(2 * elapsed, 0.0)) % 2 == 0; }

double cinemaBar(int w, int h) {
    // 1920 by 1080 leaves about 803 visible rows and bars of about 138; 1080 by 1920 leaves 1305.6
    // and bars of about 307. A picture already wider than 2.39 to 1 gets no bars.
    const double visible = h <= w ? w / 2.39 : 0.68 * h;
    return std::max(0.0, (h - visible) / 2);
}

void drawOverlays(cv::Mat& picture, const EffectsLook& look, double elapsed, QTime clock, CameraArt& art) {
    const int w = picture.cols;
    const int h = picture.rows;
    const double m = std::min(w, h);
    const QString& border = look.border;
    const double bar = cinemaBar(w, h);
    if (border == QLatin1String("cinema")) {
        const int rows = int(std::lround(bar));
        if (rows > 0) {
            picture(cv::Rect(0, 0, w, rows)).setTo(cv::Scalar(0, 0, 0, 255));
            picture(cv::Rect(0, h - rows, w, rows)).setTo(cv::Scalar(0, 0, 0, 255));
        }
    } else if (border == QLatin1String("neon")) {
        placeOver(picture, hueTurned(art.neonFrame(QSizeF(w, h)), 0.8 * elapsed), {0, 0});
    } else if (border == QLatin1String("rec")) {
        placeOver(picture, art.corners(QSizeF(w, h)), {0, 0});
        const QImage badge = art.pill(recordingBadge(elapsed), 0.07 * m, recordingDot(elapsed));
        placeOver(picture, badge, {0.08 * m, 0.08 * m});
    } else if (border == QLatin1String("soft")) {
        // The vignette comes back as a new picture of the same size and type, so copying it back
        // keeps the caller's memory.
        kit::vignette(picture, {w / 2.0, h / 2.0}, 0.6 * std::max(w, h), 1.0, 0.35).copyTo(picture);
    }
    if (look.clock) {
        const QImage pill = art.pill(clock.toString(QStringLiteral("HH:mm")), 0.065 * m, false);
        placeOver(picture, pill, {w - 0.05 * m - pill.width(), 0.05 * m});
    }
    if (!look.name.isEmpty()) {
        const QImage tag = art.tag(look.name, look.title, look.tag, 0.115 * m);
        // On a landscape cinema picture the tag moves up by the bar's height to stand clear of it;
        // on a portrait one it lies over the tall bar.
        const double lift = border == QLatin1String("cinema") && h <= w ? bar : 0;
        placeOver(picture, tag, {0.05 * m, h - 0.05 * m - lift - tag.height()});
    }
}

} // namespace parvolan::camera
