/*
 * Computes positions, sizes, timings and name cuts for the kit from arguments alone, without
 * stored state. The underline and the flights run on the same cubicEase curve, so their moving
 * parts start and stop together. Where a size or length is a divisor, the empty case is answered
 * before the division.
 */
#include "app/presentation/kit/kit_geometry.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>

namespace parvolan::kit {

namespace {

constexpr double kMenuMargin = 12;
constexpr double kMaxCapturePixels = 4194304;

double bezier(double a, double b, double s) {
    // One coordinate of the curve with end points 0 and 1 and control values a and b.
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}

} // namespace

double cubicEase(double x1, double y1, double x2, double y2, double t) {
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // x grows monotonically with s for control x in 0..1: bisection finds s with x(s) = t.
    double low = 0;
    double high = 1;
    double s = t;
    // Forty halvings narrow the interval to about 1e-12, far below a visible step.
    for (int i = 0; i < 40; ++i) {
        s = (low + high) / 2;
        if (bezier(x1, x2, s) < t)
            low = s;
        else
            high = s;
    }
    return bezier(y1, y2, s);
}

bool desktopLayout(double width, bool inFloatingWindow) {
    return width >= kDesktopMinWidth || inFloatingWindow;
}

bool sheetPullDismisses(double pulled, double height, double downwardVelocity) {
    constexpr double kFlingVelocity = 700;
    if (downwardVelocity > kFlingVelocity)
        return true;
    // A flick back up keeps the sheet even when it was pulled far.
    if (downwardVelocity < -kFlingVelocity)
        return false;
    // A slow release needs more than half the height: with a height of 600, 300 keeps the sheet
    // and 301 dismisses it.
    return height > 0 && pulled > height / 2;
}

QPointF placeMenu(QSizeF overlay, QMarginsF safe, QSizeF menu, QPointF origin, double flipLine) {
    const double left = safe.left() + kMenuMargin;
    // The max keeps the upper bound from falling below the lower one, which std::clamp requires. A
    // menu too wide for the room sits at the left margin; the same holds for its top.
    const double right = std::max(left, overlay.width() - safe.right() - kMenuMargin - menu.width());
    const double top = safe.top() + kMenuMargin;
    const double bottomLimit = overlay.height() - safe.bottom() - kMenuMargin;
    const double lowestTop = std::max(top, bottomLimit - menu.height());
    const double x = std::clamp(origin.x(), left, right);
    double y = origin.y();
    // In a 400 x 800 overlay without safe margins, a 200 x 300 menu at (350, 600) would end at
    // 900, past 788. With a flip line of 590 it moves to y = 290, and x is clamped to 188.
    if (origin.y() + menu.height() > bottomLimit)
        y = flipLine - menu.height();
    return {x, std::clamp(y, top, lowestTop)};
}

QRectF menuMorphRect(QRectF anchorInMenu, QSizeF menu, double t) {
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    // Opposite corners are mixed separately: t = 0 gives the anchor, t = 1 the whole menu from its
    // own origin.
    return QRectF(QPointF(mix(anchorInMenu.left(), 0), mix(anchorInMenu.top(), 0)),
                  QPointF(mix(anchorInMenu.right(), menu.width()), mix(anchorInMenu.bottom(), menu.height())));
}

double menuRadius(double t) {
    // Falls from 90 at t = 0 to 16 at t = 1.
    return 90 - 74 * t;
}

QRectF underlineAt(QRectF start, QRectF end, double p, double contentWidth) {
    const double e = cubicEase(0.77, 0, 0.175, 1, p);
    const auto mix = [e](double a, double b) { return a + (b - a) * e; };
    double left = mix(start.left(), end.left());
    double right = mix(start.right(), end.right());
    const double travel = end.center().x() - start.center().x();
    // The stretch follows the raw p, so it is zero at both ends and greatest halfway. A travel of
    // 50 adds up to 9; from 100 on it stays at 18. Only the leading edge gets it.
    const double extra = std::min(std::abs(travel) * 0.18, 18.0) * std::sin(M_PI * p);
    if (travel < 0)
        left -= extra;
    else if (travel > 0)
        right += extra;
    left = std::max(left, 0.0);
    right = std::min(right, contentWidth);
    return QRectF(QPointF(left, mix(start.top(), end.top())), QPointF(right, mix(start.bottom(), end.bottom())));
}

int underlineTravelMs(double startCentre, double endCentre) {
    const double ms = 250 + 0.4 * std::abs(endCentre - startCentre);
    // A travel of 200 takes 330 ms; the bounds take hold at up to 50 and from 350.
    return static_cast<int>(std::clamp(ms, 270.0, 390.0));
}

bool segmentsFit(const QList<double>& contentWidths, double width, double trackPadding) {
    if (contentWidths.isEmpty())
        return true;
    // Each segment keeps 4 points of padding on either side of its icon and label.
    const double share = (width - 2 * trackPadding) / contentWidths.size();
    return std::all_of(contentWidths.begin(), contentWidths.end(),
                       [share](double content) { return content + 8 <= share; });
}

double settleVelocity(QPointF remaining, QPointF velocity) {
    const double lengthSquared = QPointF::dotProduct(remaining, remaining);
    if (lengthSquared == 0)
        return 0;
    // The velocity along the remaining path, as a share of that path. With (100, 0) left and a
    // velocity of (500, 0) it is -5: negative means the remainder is shrinking.
    return -QPointF::dotProduct(velocity, remaining) / lengthSquared;
}

QPointF revealOrigin(QSizeF area, std::optional<QPointF> origin) {
    return origin.value_or(QPointF(area.width() / 2, area.height() - 36));
}

double revealRadius(QSizeF area, QPointF origin) {
    double radius = 0;
    // The distance to the farthest corner, so a circle of this radius covers the whole area: 500
    // for 300 x 400 from a corner.
    for (const QPointF corner : {QPointF(0, 0), QPointF(area.width(), 0), QPointF(0, area.height()),
                                 QPointF(area.width(), area.height())})
        radius = std::max(radius, std::hypot(corner.x() - origin.x(), corner.y() - origin.y()));
    return radius;
}

double captureRatio(double devicePixelRatio, QSizeF area) {
    const double ratio = std::clamp(devicePixelRatio, 1.0, 2.0);
    const double pixels = area.width() * area.height();
    if (pixels <= 0)
        return ratio;
    // Pixels grow with the square of the ratio, hence the root. The cap can push the result below
    // 1: an area of 4096 x 4096 gives 0.5.
    return std::min(ratio, std::sqrt(kMaxCapturePixels / pixels));
}

double snapshotRatio(double devicePixelRatio, QSizeF box) {
    const double pixels = box.width() * box.height();
    if (pixels <= 0)
        return devicePixelRatio;
    // Unlike captureRatio, this does not hold the device ratio to 1..2; only the pixel cap lowers
    // it.
    return std::min(devicePixelRatio, std::sqrt(kMaxCapturePixels / pixels));
}

namespace {

double flightCurve(double t) {
    return cubicEase(0.77, 0, 0.175, 1, std::clamp(t, 0.0, 1.0));
}

double lerp(double from, double to, double t) {
    return from + (to - from) * t;
}

} // namespace

QRectF flightRect(QRectF start, QRectF end, double t) {
    const double e = flightCurve(t);
    return {lerp(start.x(), end.x(), e), lerp(start.y(), end.y(), e), lerp(start.width(), end.width(), e),
            lerp(start.height(), end.height(), e)};
}

double flightRadius(double from, double to, double t) {
    return lerp(from, to, flightCurve(t));
}

QRectF coverTopCentre(QSizeF content, QSizeF box) {
    if (content.isEmpty())
        return {QPointF(0, 0), box};
    // The larger scale fills the box and lets the other side overflow: 200 x 100 in a 100 x 100
    // box gives x = -50. Extra height hangs out at the bottom, since y stays 0.
    const double scale = std::max(box.width() / content.width(), box.height() / content.height());
    const QSizeF size = content * scale;
    return {(box.width() - size.width()) / 2, 0, size.width(), size.height()};
}

QRectF containCentre(QSizeF content, QRectF area) {
    if (content.isEmpty() || area.isEmpty())
        return area;
    // The smaller scale keeps everything visible: 200 x 100 in a 100 x 100 area becomes 100 x 50,
    // placed 25 down.
    const double scale = std::min(area.width() / content.width(), area.height() / content.height());
    const QSizeF size = content * scale;
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2, size.width(),
            size.height()};
}

std::optional<int> entranceDelayMs(int index) {
    // Index 14 is the last with a delay, 504 ms; later ones get no value, and negative ones count
    // as 0.
    if (index > 14)
        return std::nullopt;
    return std::max(index, 0) * 36;
}

double pageOffset(double p, double s, double width) {
    // With a width of 400, p = 0 gives 400, p = 1 gives 0, and p = 1 with s = 1 gives -96.
    return (1 - p) * width - s * width * 0.24;
}

double pageScrimAlpha(double s) {
    const double alpha = 0.42 * s;
    return alpha > 0.002 ? alpha : 0;
}

QString kindCardExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension, so ".env" gives nothing, while "archive.tar.gz"
    // gives "GZ".
    if (dot <= 0)
        return {};
    const QString extension = name.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 5)
        return {};
    return extension.toUpper();
}

int nameSelectionEnd(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "report.pdf" gives 6, leaving the extension out; a name with no dot, or only a leading one,
    // is taken whole.
    return dot > 0 ? static_cast<int>(dot) : static_cast<int>(name.size());
}

} // namespace parvolan::kit
