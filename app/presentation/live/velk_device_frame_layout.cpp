/*
 * Works out the geometry of a drawn device and hands it over as nested maps. The first `layout`
 * parses the look and picks the preset; the second goes from the outside in, from the outer
 * rectangle centred in the box to the body and then the screen. Body, screen and keys are in the
 * box's pixels, while cut-outs count from the screen's own corner. Nothing is kept between calls.
 */
#include "app/presentation/live/velk_device_frame_layout.h"

#include <QJsonObject>

namespace parvolan {

namespace {

QVariantMap rectMap(const QRectF& rect) {
    return {{QStringLiteral("x"), rect.x()},
            {QStringLiteral("y"), rect.y()},
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()}};
}

QString cutKind(DeviceCutKind kind) {
    switch (kind) {
    case DeviceCutKind::notch:
        return QStringLiteral("notch");
    case DeviceCutKind::island:
        return QStringLiteral("island");
    case DeviceCutKind::hole:
        break;
    }
    return QStringLiteral("hole");
}

QString sideName(PlacedKey::Side side) {
    switch (side) {
    case PlacedKey::Side::left:
        return QStringLiteral("left");
    case PlacedKey::Side::top:
        return QStringLiteral("top");
    case PlacedKey::Side::bottom:
        return QStringLiteral("bottom");
    case PlacedKey::Side::right:
        break;
    }
    return QStringLiteral("right");
}

} // namespace

QVariantMap VelkDeviceFrameLayout::layout(const QVariantMap& look, const QString& model, double aspect, double width,
                                          double height) {
    // An empty map becomes no look at all, so `model` alone decides the preset.
    const std::optional<DeviceLook> cleaned = look.isEmpty() ? std::nullopt : DeviceLook::fromJson(QJsonObject::fromVariantMap(look));
    return layout(DevicePreset::from(cleaned, model), cleaned, aspect, QSizeF(width, height));
}

QVariantMap VelkDeviceFrameLayout::layout(const DevicePreset& preset, const std::optional<DeviceLook>& look, double aspect,
                                          QSizeF box) {
    const QSizeF screenSize = DevicePreset::fit(box, preset, aspect);
    // `fit` also gives no size for an aspect of 0 or less, so that ends in an empty map too.
    if (screenSize.width() <= 0 || screenSize.height() <= 0)
        return {};
    // The preset's widths and radius are fractions of this short side.
    const double s = std::min(screenSize.width(), screenSize.height());
    const QSizeF outerSize = DevicePreset::outer(screenSize, preset);
    const QRectF outer(QPointF((box.width() - outerSize.width()) / 2, (box.height() - outerSize.height()) / 2), outerSize);
    // Must equal the 0.012 in `DevicePreset::edge`. `outer` added that margin, and taking off a
    // different one here would leave a screen that is not the size `fit` chose.
    const double margin = 0.012 * s;
    const QRectF body = outer.adjusted(margin, margin, -margin, -margin);
    const double inset = s * (preset.bezel + preset.rim);
    const QRectF screen = body.adjusted(inset, inset, -inset, -inset);
    const int turns = DevicePreset::turns(preset, aspect, look);

    QVariantList colors;
    for (const QColor& color : DevicePreset::finishColors(preset.finish))
        colors.append(color);
    QVariantList cuts;
    // A preset's notch hangs from the edge the device's top went to; one the device reports hangs
    // from the top of the picture as it is.
    const bool reported = look && !look->cutouts.isEmpty();
    for (const DeviceCut& cut : DevicePreset::cutsFor(preset, look, turns, screen.size())) {
        QVariantMap entry = rectMap(cut.rect);
        entry.insert(QStringLiteral("kind"), cutKind(cut.kind));
        // The rectangle itself is turned already; this number only tells which way the cut-out
        // faces.
        entry.insert(QStringLiteral("turns"), reported ? 0 : turns % 4);
        cuts.append(entry);
    }
    QVariantList keys;
    for (const PlacedKey& key : DevicePreset::keysFor(preset, turns, body, margin)) {
        QVariantMap entry = rectMap(key.rect);
        entry.insert(QStringLiteral("name"), key.name);
        entry.insert(QStringLiteral("label"), DevicePreset::keyLabel(key.name));
        entry.insert(QStringLiteral("side"), sideName(key.side));
        const bool upright = key.side == PlacedKey::Side::left || key.side == PlacedKey::Side::right;
        // The key's measure across its edge, which is its width on the left or right and its
        // height on the top or bottom.
        entry.insert(QStringLiteral("thickness"), upright ? key.rect.width() : key.rect.height());
        keys.append(entry);
    }
    // The body's corner is rounder than the screen's by 0.92 of the band between them. For "Phone"
    // with a short side of 300 the screen's radius is 27 and the band 12.6, so the body's is about
    // 38.6.
    const double screenRadius = preset.radius * s;
    return {{QStringLiteral("screen"), rectMap(screen)},
            {QStringLiteral("body"), rectMap(body)},
            {QStringLiteral("screenRadius"), screenRadius},
            {QStringLiteral("bodyRadius"), screenRadius + 0.92 * inset},
            {QStringLiteral("rim"), s * preset.rim},
            {QStringLiteral("turns"), turns},
            {QStringLiteral("colors"), colors},
            {QStringLiteral("cuts"), cuts},
            {QStringLiteral("keys"), keys}};
}

} // namespace parvolan
