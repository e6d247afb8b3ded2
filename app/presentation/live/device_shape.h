#pragma once

#include <QString>

namespace parvolan {

// The drawn likeness of a phone or tablet: its screen's shape and the widths around it, all as
// fractions of the screen's short side so one preset serves every size.
struct DeviceShape {
    QString name;
    // Screen width over height, upright.
    double aspect = 0.45;
    double radius = 0.09;
    double bezel = 0.026;
    double rim = 0.016;

    // The preset for a model (and maker) text, "Phone" when nothing matches.
    static DeviceShape of(const QString& model, const QString& maker = {});
    // Width over height of the whole drawn device around a screen of aspect `aspect`.
    static double frameAspect(const DeviceShape& shape, double aspect);
    // What the bezel, the rim and the margin for the side keys add on each side, per unit of
    // the screen's short side.
    double edge() const { return bezel + rim + 0.012; }
};

} // namespace parvolan
