#pragma once

#include <QPointF>
#include <QRectF>

namespace parvolan::camera {

// One face in working-picture pixels. Unlike the drawing toolkit whose faces other devices describe, the
// origin is the top left and y runs down, as in every picture this host holds.
struct EffectsFace {
    QPointF eyeA; // the eye nearer the picture's left edge
    QPointF eyeB;
    QPointF nose;
    QPointF mouth;
    QRectF box;
    double seenAt = 0;

    QPointF eyeMiddle() const { return (eyeA + eyeB) / 2; }
    double eyeSpan() const;
    // Unit vector from the mouth towards the eyes, at right angles to the eye line.
    QPointF up() const;
    // A point given in eye spans from the middle between the eyes: x along the eye line (towards
    // the picture's right for an upright face), y towards the forehead.
    QPointF point(double x, double y) const;
    // This face moved the share k of the way towards `other`.
    EffectsFace blended(const EffectsFace& other, double k) const;

    // A face of which only the box is known: eyes, nose and mouth where they sit in most faces.
    static EffectsFace fromBox(const QRectF& box, double seenAt);
};

} // namespace parvolan::camera
