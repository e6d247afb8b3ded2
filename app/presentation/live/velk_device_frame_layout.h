#pragma once

#include "app/presentation/live/device_preset.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Where each part of a drawn phone or tablet goes in a box: the body, the screen and its corners,
// the camera cut-outs over it and the side keys around it, from the device's preset and the
// screen it reports.
class VelkDeviceFrameLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // { screen, body: {x, y, width, height}, screenRadius, bodyRadius, rim, turns,
    //   colors: [4 colours], cuts: [{kind, x, y, width, height, turns}] (in the screen's pixels),
    //   keys: [{name, label, side, x, y, width, height, thickness}] } for a picture of `aspect` in a
    // `width` × `height` box; an empty map when the box has no area. `look` is the device look's
    // JSON as it came (empty: none yet), `model` the text that stands in for its model.
    Q_INVOKABLE static QVariantMap layout(const QVariantMap& look, const QString& model, double aspect, double width,
                                          double height);
    // The same over a preset and a cleaned look.
    static QVariantMap layout(const DevicePreset& preset, const std::optional<DeviceLook>& look, double aspect, QSizeF box);
};

} // namespace parvolan
