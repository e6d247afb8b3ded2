/*
 * Computes the floating window's size, its resting corner and the outcome of a released gesture
 * purely from the arguments of each call. Size and bottom gap feed the resting rectangle, which
 * the release step works out for both the old and the new corner, so it needs the same inset and
 * gap the window was placed with.
 */
#include "app/presentation/video/video_pip_layout.h"

#include "app/services/media/media_time.h"

#include <algorithm>

namespace parvolan {

QSizeF VideoPipLayout::windowSize(QSizeF window, QSizeF video) {
    if (video.width() <= 0 || video.height() <= 0)
        video = QSizeF(16, 9);
    // The clamp limits very tall or wide videos. In a window 1000 wide, 1920×1080 gives 240×135;
    // in one 400 wide, 1080×1920 has its aspect raised from 0.5625 to 0.6 and gives 150×250.
    const double aspect = std::clamp(video.width() / video.height(), 0.6, 1.9);
    const double width = std::min(0.46 * window.width(), aspect >= 1 ? 240.0 : 150.0);
    return QSizeF(width, width / aspect);
}

double VideoPipLayout::bottomGap(double windowHeight, double miniPlayerTop, double chromeInset, double safeBottom) {
    if (miniPlayerTop >= 0)
        return windowHeight - miniPlayerTop + kAboveMiniPlayer;
    return std::max(chromeInset + 12, safeBottom + 14);
}

QRectF VideoPipLayout::restingRect(QSizeF window, QSizeF pip, bool dockLeft, bool dockTop, double topInset,
                                   double bottomGap) {
    const double left = dockLeft ? kEdge : window.width() - pip.width() - kEdge;
    const double top = dockTop ? topInset + kTopGap : window.height() - bottomGap - pip.height();
    return QRectF(QPointF(left, top), pip);
}

QRectF VideoPipLayout::fullRect(QSizeF window, double topInset, QSizeF video) {
    if (video.width() <= 0 || video.height() <= 0)
        video = QSizeF(16, 9);
    // The height stays at least 1 even when the inset is taller than the window.
    const QSizeF area(window.width(), std::max(1.0, window.height() - topInset));
    const QSizeF drawn = video * cinemaScale(video, area);
    return QRectF(QPointF((area.width() - drawn.width()) / 2, topInset + (area.height() - drawn.height()) / 2), drawn);
}

QVariantMap VideoPipLayout::release(double scale, double scaleVelocity, QPointF offset, QPointF velocity,
                                    QSizeF window, QSizeF pip, bool dockLeft, bool dockTop, double topInset,
                                    double bottomGap) {
    QVariantMap answer{{QStringLiteral("action"), QStringLiteral("stay")},
                       {QStringLiteral("springBack"), false},
                       {QStringLiteral("dockLeft"), dockLeft},
                       {QStringLiteral("dockTop"), dockTop},
                       {QStringLiteral("settleFrom"), QPointF()},
                       {QStringLiteral("settleVelocity"), 0.0}};
    if (scale > 1.35 || (scale > 1.05 && scaleVelocity > 1.5)) {
        answer[QStringLiteral("action")] = QStringLiteral("grow");
        return answer;
    }
    answer[QStringLiteral("springBack")] = scale > 1;
    // A pinch without any drag keeps its corner.
    if (offset.isNull())
        return answer;
    // Only a mostly horizontal fling towards the docked side closes; a fast diagonal one goes on
    // to docking.
    const bool towardsEdge = dockLeft ? velocity.x() < 0 : velocity.x() > 0;
    if (std::abs(velocity.x()) > kFlingSpeed && std::abs(velocity.y()) < kFlingSpeed && towardsEdge) {
        answer[QStringLiteral("action")] = QStringLiteral("close");
        return answer;
    }
    const QRectF resting = restingRect(window, pip, dockLeft, dockTop, topInset, bottomGap);
    const QPointF now = resting.center() + offset;
    // The corner is chosen from where the drag would coast to: 1000 px/s adds 120 px.
    const QPointF projected = now + velocity * kProjection;
    const bool left = projected.x() < window.width() / 2;
    const bool top = projected.y() < window.height() / 2;
    const QPointF settleFrom = now - restingRect(window, pip, left, top, topInset, bottomGap).center();
    const double length2 = QPointF::dotProduct(settleFrom, settleFrom);
    // Speed towards the new place as a share of the remaining way: settleFrom (-200, 0) with
    // velocity (500, 0) gives 100000 / 40000 = 2.5 per second. Zero distance would divide by zero,
    // hence the check.
    const double settleVelocity = length2 > 0 ? -QPointF::dotProduct(velocity, settleFrom) / length2 : 0.0;
    answer[QStringLiteral("action")] = QStringLiteral("dock");
    answer[QStringLiteral("dockLeft")] = left;
    answer[QStringLiteral("dockTop")] = top;
    answer[QStringLiteral("settleFrom")] = settleFrom;
    answer[QStringLiteral("settleVelocity")] = settleVelocity;
    return answer;
}

} // namespace parvolan
