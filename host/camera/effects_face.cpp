#include "host/camera/effects_face.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace parvolan::camera {

namespace {

double length(QPointF v) { return std::hypot(v.x(), v.y()); }

QPointF toward(QPointF from, QPointF to, double k) { return from + k * (to - from); }

} // namespace

double EffectsFace::eyeSpan() const { return length(eyeB - eyeA); }

QPointF EffectsFace::up() const {
    const QPointF d = eyeB - eyeA;
    const QPointF u = d / std::max(length(d), 1.0);
    const QPointF c(-u.y(), u.x());
    const QPointF m = eyeMiddle() - mouth;
    // The side of the eye line the eyes sit on, seen from the mouth, whichever way y runs.
    if (u.x() * m.y() - u.y() * m.x() < 0)
        return {u.y(), -u.x()};
    return c;
}

QPointF EffectsFace::point(double x, double y) const {
    const double span = std::max(eyeSpan(), 1.0);
    const QPointF u = up();
    // With y running down, the eye line's rightward direction is `up` turned a quarter clockwise.
    const QPointF along(-u.y(), u.x());
    return eyeMiddle() + span * (x * along + y * u);
}

EffectsFace EffectsFace::blended(const EffectsFace& other, double k) const {
    EffectsFace face;
    face.eyeA = toward(eyeA, other.eyeA, k);
    face.eyeB = toward(eyeB, other.eyeB, k);
    face.nose = toward(nose, other.nose, k);
    face.mouth = toward(mouth, other.mouth, k);
    face.box = QRectF(box.x() + k * (other.box.x() - box.x()), box.y() + k * (other.box.y() - box.y()),
                      box.width() + k * (other.box.width() - box.width()),
                      box.height() + k * (other.box.height() - box.height()));
    face.seenAt = other.seenAt;
    return face;
}

EffectsFace EffectsFace::fromBox(const QRectF& box, double seenAt) {
    // Heights measured from the box's top: the eyes at 38 %, the nose at 58 %, the mouth at 78 %.
    EffectsFace face;
    face.eyeA = {box.x() + 0.32 * box.width(), box.y() + 0.38 * box.height()};
    face.eyeB = {box.x() + 0.68 * box.width(), box.y() + 0.38 * box.height()};
    face.nose = {box.center().x(), box.y() + 0.58 * box.height()};
    face.mouth = {box.center().x(), box.y() + 0.78 * box.height()};
    face.box = box;
    face.seenAt = seenAt;
    return face;
}

} // namespace parvolan::camera
