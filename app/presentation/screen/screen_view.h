#pragma once

#include <QPointF>
#include <QSizeF>

#include <algorithm>

namespace parvolan {

// The picture of a remote screen as laid out here: its box, and the local magnification and
// offset the person gave it. Positions sent to the other device are fractions 0..1 of its screen.
// Qt's wheel angle as the scroll it asks for, positive to the right and down: a wheel turned toward
// the person (a negative angle) scrolls down. Both screen pages read the wheel through this.
inline QPointF wheelScroll(QPointF angleDelta) { return -angleDelta; }

struct ScreenView {
    static constexpr double kMostZoom = 4.0;

    QSizeF box;
    double zoom = 1.0;
    QPointF pan;

    bool hasArea() const { return box.width() > 0 && box.height() > 0; }

    // A local position as a screen position, through the pan and zoom, clamped to the screen;
    // (0, 0) while the box has no area.
    QPointF toScreen(QPointF local) const {
        if (!hasArea())
            return {};
        const QPointF q = (local - pan) / zoom;
        return {std::clamp(q.x() / box.width(), 0.0, 1.0), std::clamp(q.y() / box.height(), 0.0, 1.0)};
    }

    // The offset that keeps the magnified picture covering its box.
    QPointF clampPan(QPointF wanted) const {
        return {std::clamp(wanted.x(), box.width() * (1 - zoom), 0.0), std::clamp(wanted.y(), box.height() * (1 - zoom), 0.0)};
    }

    void whole() {
        zoom = 1.0;
        pan = {};
    }
};

} // namespace parvolan
