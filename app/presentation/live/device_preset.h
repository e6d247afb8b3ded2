#pragma once

#include "app/services/picture_sharing/camera_settings.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

namespace parvolan {

enum class DeviceCutKind { hole, notch, island };

// The metal of the band, drawn as a diagonal gradient of four colours.
enum class DeviceFinish { polished, aluminum, titanium };

// A camera cut-out: fractions of the upright screen in a preset, pixels of the drawn screen once
// resolved for a frame.
struct DeviceCut {
    DeviceCutKind kind = DeviceCutKind::hole;
    QRectF rect;
    bool operator==(const DeviceCut&) const = default;
};

// A side key: where it starts along its edge and how long it is, as fractions of the body's
// length on that edge from the top. No name: the ring-and-silent switch, drawn but never pressed.
struct DeviceKey {
    QString name;
    double at = 0;
    double length = 0;
};

// A key placed on the drawn body, after the device is turned.
struct PlacedKey {
    enum class Side { left, top, right, bottom };
    QString name;
    Side side = Side::right;
    QRectF rect;
};

// The drawn likeness of a phone or tablet: its screen's shape, the widths around it (fractions of
// the screen's short side, so one preset serves every size), its camera cut-outs, side keys and
// finish.
struct DevicePreset {
    QString name;
    // Screen width over height, upright.
    double aspect = 0.45;
    double radius = 0.09;
    double bezel = 0.026;
    double rim = 0.016;
    QList<DeviceCut> cuts;
    QList<DeviceKey> rightKeys;
    QList<DeviceKey> leftKeys;
    DeviceFinish finish = DeviceFinish::aluminum;

    DevicePreset copyWith(double newAspect, std::optional<double> newRadius = std::nullopt) const;

    // The preset for a model (and maker) text, "Phone" when nothing matches.
    static DevicePreset of(const QString& model, const QString& maker = {});
    // The preset for the screen a sharing device reports (none yet: the model's preset as it is),
    // shaped to that screen; `model` stands in when the look names none.
    static DevicePreset from(const std::optional<DeviceLook>& look, const QString& model);

    // What the bezel, the rim and the margin for the side keys add on each side, per unit of the
    // screen's short side.
    double edge() const { return bezel + rim + 0.012; }
    // Width over height of the whole drawn device around a screen of aspect `aspect`.
    static double frameAspect(const DevicePreset& preset, double aspect);
    static QSizeF outer(QSizeF screen, const DevicePreset& preset);
    // The largest screen of aspect `aspect` whose drawn device fits in `box`.
    static QSizeF fit(QSizeF box, const DevicePreset& preset, double aspect);

    // Quarter turns of the drawn device for a picture of `aspect`: once when the picture and the
    // preset stand differently, unless the look's own rotation says how.
    static int turns(const DevicePreset& preset, double aspect, const std::optional<DeviceLook>& look);
    // The cut-outs to paint on a drawn screen of `screen` pixels: those the look reports, else
    // the preset's, turned with the device.
    static QList<DeviceCut> cutsFor(const DevicePreset& preset, const std::optional<DeviceLook>& look, int turns, QSizeF screen);
    // A fraction rectangle of the upright screen after `turns` quarter turns.
    static QRectF turned(QRectF fraction, int turns);
    // The side keys around `body` (pixels), with `margin` the room left for them on each side.
    static QList<PlacedKey> keysFor(const DevicePreset& preset, int turns, QRectF body, double margin);

    static QString keyLabel(const QString& name);
    static std::array<QColor, 4> finishColors(DeviceFinish finish);
};

} // namespace parvolan
