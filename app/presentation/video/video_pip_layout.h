#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Where the floating video's window goes and what a released drag or pinch does to it. Plain
// geometry, so it is tested without a window; the overlay draws and animates.
class VideoPipLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr double kEdge = 14;
    static constexpr double kTopGap = 72;
    static constexpr double kAboveMiniPlayer = 10;
    static constexpr double kFlingSpeed = 1800;
    static constexpr double kProjection = 0.12;

    explicit VideoPipLayout(QObject* parent = nullptr) : QObject(parent) {}

    // The window for a video of `video` size (16×9 when unknown) in a window of `window` size.
    Q_INVOKABLE static QSizeF windowSize(QSizeF window, QSizeF video);
    // How far above the window's bottom the window rests: over the mini player when it shows
    // (`miniPlayerTop` ≥ 0), else over the bottom chrome and clear of the safe inset.
    Q_INVOKABLE static double bottomGap(double windowHeight, double miniPlayerTop, double chromeInset,
                                        double safeBottom);
    Q_INVOKABLE static QRectF restingRect(QSizeF window, QSizeF pip, bool dockLeft, bool dockTop, double topInset,
                                          double bottomGap);
    // Where the picture sits in the viewer: fitted (`cinemaScale`) below the top inset, centred.
    Q_INVOKABLE static QRectF fullRect(QSizeF window, double topInset, QSizeF video);

    // What a released gesture does, given the pinch scale and its speed, the drag offset from the
    // resting place and the release velocity (px/s):
    // { action: "grow" | "close" | "dock" | "stay", springBack: bool, dockLeft, dockTop,
    //   settleFrom: the offset from the new resting place to start settling from,
    //   settleVelocity: the settle spring's start speed, in animation units per second }.
    Q_INVOKABLE static QVariantMap release(double scale, double scaleVelocity, QPointF offset, QPointF velocity,
                                           QSizeF window, QSizeF pip, bool dockLeft, bool dockTop, double topInset,
                                           double bottomGap);
};

} // namespace parvolan
