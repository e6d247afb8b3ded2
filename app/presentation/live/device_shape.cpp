/*
 * Picks a device's drawn proportions from its model text and works out the aspect of the whole
 * drawn device. `of` tests the same words in the same order and with the same numbers as
 * `DevicePreset::of`, without cut-outs, keys or finish. A change to one needs the same change in
 * the other, or the two would size one device differently.
 */
#include "app/presentation/live/device_shape.h"

#include <QRegularExpression>

#include <algorithm>

namespace parvolan {
namespace {

DeviceShape preset(const char* name, double aspect, double radius, double bezel, double rim) {
    return DeviceShape{QString::fromLatin1(name), aspect, radius, bezel, rim};
}

int numberAfter(const QString& text, const QRegularExpression& pattern) {
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

DeviceShape DeviceShape::of(const QString& model, const QString& maker) {
    static const QRegularExpression iphone(QStringLiteral("iphone\\s*(\\d+)"));
    static const QRegularExpression pixel(QStringLiteral("pixel\\s*(\\d+)"));
    static const QRegularExpression galaxyUltraModel(QStringLiteral("sm-s9\\d8"));
    const QString text = (maker + QLatin1Char(' ') + model).toLower();
    const bool pro = text.contains(QStringLiteral("pro"));
    const DeviceShape island = preset("iPhone", 131.0 / 284, 0.14, 0.03, 0.018);
    if (text.contains(QStringLiteral("iphone"))) {
        // Without a number this is -1, which gets the island. 12, 13 and a plain 14 pass both
        // tests below and take the last preset.
        const int number = numberAfter(text, iphone);
        if (number < 0 || number >= 15 || (number == 14 && pro))
            return island;
        if (number <= 11)
            return preset("iPhone 11", 207.0 / 448, 0.1, 0.07, 0.016);
        return preset("iPhone", 195.0 / 422, 0.12, 0.036, 0.016);
    }
    if (text.contains(QStringLiteral("pixel"))) {
        if (numberAfter(text, pixel) >= 8 && pro)
            return preset("Pixel Pro", 160.0 / 357, 0.12265625, 0.024, 0.022);
        return preset("Pixel", 45.0 / 101, 13.0 / 108, 0.028, 0.02);
    }
    if (text.contains(QStringLiteral("samsung")) || text.contains(QStringLiteral("galaxy")) ||
        text.contains(QStringLiteral("sm-"))) {
        if (text.contains(QStringLiteral("ultra")) || galaxyUltraModel.match(text).hasMatch())
            return preset("Galaxy Ultra", 6.0 / 13, 0.035, 0.018, 0.014);
        return preset("Galaxy", 6.0 / 13, 0.1, 0.02, 0.016);
    }
    return preset("Phone", 0.45, 0.09, 0.026, 0.016);
}

double DeviceShape::frameAspect(const DeviceShape& shape, double aspect) {
    if (aspect <= 0)
        return 0;
    // With the screen's height as 1, the short side is the aspect when upright and 1 when lying.
    // "Phone" at aspect 2 adds 2 * 1 * 0.054 = 0.108, so 2.108 / 1.108, about 1.9.
    const double added = 2 * std::min(aspect, 1.0) * shape.edge();
    return (aspect + added) / (1 + added);
}

} // namespace parvolan
