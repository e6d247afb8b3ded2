#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The numbers of the sound views: where a pointer sets a volume, the pull towards 100 %, the
// percentages, and the heights of the dancing bars.
class VelkSoundMath : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // A volume this close to 1.0 is taken as exactly 1.0: unchanged sound is easy to find.
    static constexpr double kSnap = 0.08;

    using QObject::QObject;

    // The volume under x on a scale `width` wide that reaches `max`; 0 on a scale of no width.
    Q_INVOKABLE static double valueAt(double x, double width, double max);
    // `value` kept within 0..max, then pulled to 1.0 when near it.
    Q_INVOKABLE static double settle(double value, double max);
    // "123%": the value kept within 0..max, in whole percent.
    Q_INVOKABLE static QString percent(double value, double max = 2.0);
    // The four bars' heights (fractions of the square) at time `t` for a level and presence.
    Q_INVOKABLE static QVariantList barHeights(double t, double level, double presence);

    // The liquid tile: its fill grows as a circle from the last tap (or from (H/2, H/2) before
    // any), reaching the farthest corner when full.
    Q_INVOKABLE static double tileFillRadius(double width, double height, double x, double y, double fill);
    // One of its two wave layers (`layer` 0 or 1) at time `t`: the 25 points of its crest as
    // x, y pairs, left to right; the layer is closed along the bottom edge.
    Q_INVOKABLE static QVariantList tileWave(double width, double height, double t, double level, double presence,
                                             int layer);
};

} // namespace parvolan
