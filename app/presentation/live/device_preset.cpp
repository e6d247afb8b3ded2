/*
 * Turns a device's model text and reported screen into the numbers for drawing it, and places its
 * camera cut-outs and side keys. `from` picks a preset, by name through `of` unless the look says
 * tablet, and shapes it to the reported screen; `fit` and `outer` size the drawn device, `turns`
 * chooses its quarter turns, and `cutsFor` and `keysFor` apply them. Presets describe the upright
 * device in fractions, which are turned first and made pixels after. One turn carries the top to
 * the left; `turned` and `nextSide` must agree on that, or keys and cut-outs would part.
 */
#include "app/presentation/live/device_preset.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace parvolan {
namespace {

// Takes two corners, not a position and a size.
DeviceCut cut(DeviceCutKind kind, double left, double top, double right, double bottom) {
    return {kind, QRectF(QPointF(left, top), QPointF(right, bottom))};
}

// A null name is allowed and becomes the empty name of the ring-and-silent switch.
DeviceKey key(const char* name, double at, double length) {
    return {name ? QString::fromLatin1(name) : QString(), at, length};
}

// Shared by both Galaxy presets. The spans must not overlap: volume up ends at 0.2 + 0.075 =
// 0.275, just before volume down at 0.277.
const QList<DeviceKey>& galaxyKeys() {
    static const QList<DeviceKey> keys{key("volumeUp", 0.2, 0.075), key("volumeDown", 0.277, 0.075), key("power", 0.39, 0.07)};
    return keys;
}

const QList<DeviceKey>& pixelKeys() {
    static const QList<DeviceKey> keys{key("power", 0.235, 0.075), key("volumeUp", 0.355, 0.085), key("volumeDown", 0.442, 0.085)};
    return keys;
}

// The left edge of the older iPhones: the ring-and-silent switch above the volume keys.
const QList<DeviceKey>& notchLeftKeys() {
    static const QList<DeviceKey> keys{key(nullptr, 0.14, 0.04), key("volumeUp", 0.225, 0.07), key("volumeDown", 0.31, 0.07)};
    return keys;
}

// Fields are filled by position, so the empty list after the right keys stands for the left ones.
// The hole is round at this aspect: 0.063 of the width times 0.45 is about 0.0283, its share of
// the height. The other holes here are matched to their aspects too, so editing an aspect alone
// makes them oval.
DevicePreset phone() {
    return {QStringLiteral("Phone"), 0.45, 0.09, 0.026, 0.016,
            {cut(DeviceCutKind::hole, 0.4685185, 0.0166667, 0.5314815, 0.045)},
            {key("volumeUp", 0.22, 0.075), key("volumeDown", 0.297, 0.075), key("power", 0.41, 0.07)}, {},
            DeviceFinish::aluminum};
}

DevicePreset galaxy() {
    return {QStringLiteral("Galaxy"), 6.0 / 13, 0.1, 0.02, 0.016,
            {cut(DeviceCutKind::hole, 0.4703704, 0.0145299, 0.5296296, 0.0418803)}, galaxyKeys(), {},
            DeviceFinish::aluminum};
}

DevicePreset galaxyUltra() {
    return {QStringLiteral("Galaxy Ultra"), 6.0 / 13, 0.035, 0.018, 0.014,
            {cut(DeviceCutKind::hole, 0.4708333, 0.0134615, 0.5291667, 0.0403846)}, galaxyKeys(), {},
            DeviceFinish::titanium};
}

DevicePreset pixel() {
    return {QStringLiteral("Pixel"), 45.0 / 101, 13.0 / 108, 0.028, 0.02,
            {cut(DeviceCutKind::hole, 0.4629630, 0.0189769, 0.5370370, 0.0519802)}, pixelKeys(), {},
            DeviceFinish::aluminum};
}

DevicePreset pixelPro() {
    return {QStringLiteral("Pixel Pro"), 160.0 / 357, 0.12265625, 0.024, 0.022,
            {cut(DeviceCutKind::hole, 0.46171875, 0.0185574, 0.53828125, 0.0528711)}, pixelKeys(), {},
            DeviceFinish::polished};
}

DevicePreset notchPhone() {
    return {QStringLiteral("iPhone"), 195.0 / 422, 0.12, 0.036, 0.016, {cut(DeviceCutKind::notch, 0.29, 0, 0.71, 0.033)},
            {key("power", 0.245, 0.11)}, notchLeftKeys(), DeviceFinish::aluminum};
}

DevicePreset iphone11() {
    return {QStringLiteral("iPhone 11"), 207.0 / 448, 0.1, 0.07, 0.016, {cut(DeviceCutKind::notch, 0.25, 0, 0.75, 0.034)},
            {key("power", 0.245, 0.11)}, notchLeftKeys(), DeviceFinish::aluminum};
}

// The island starts at 0.013 and floats clear of the screen's top, where the notches start at 0
// and hang from it.
DevicePreset islandPhone() {
    return {QStringLiteral("iPhone"), 131.0 / 284, 0.14, 0.03, 0.018, {cut(DeviceCutKind::island, 0.34, 0.013, 0.66, 0.056)},
            {key("power", 0.25, 0.11)},
            {key(nullptr, 0.155, 0.05), key("volumeUp", 0.235, 0.07), key("volumeDown", 0.32, 0.07)},
            DeviceFinish::titanium};
}

// Has no cut-outs of its own. `of` never returns it; only `from` does.
DevicePreset tablet() {
    return {QStringLiteral("Tablet"), 0.625, 0.04, 0.045, 0.012, {}, {key("power", 0.1, 0.06)}, {}, DeviceFinish::aluminum};
}

// Gives -1 when no digits follow the word, and the callers' comparisons count on it: a bare
// "iPhone" gets the island, a bare "Pixel" stays below 8.
int numberAfter(const QString& text, const QRegularExpression& pattern) {
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The side a key stands on after one more quarter turn, and whether its span runs the other way.
PlacedKey::Side nextSide(PlacedKey::Side side, bool& mirrored) {
    // One turn runs counter-clockwise, taking (x, y) to (y, 1 - x) as `turned` does. A key is
    // measured from the top or left end of its edge, so its span reverses only when it leaves the
    // top or bottom, where a distance from the left becomes one from the bottom.
    switch (side) {
    case PlacedKey::Side::right:
        return PlacedKey::Side::top;
    case PlacedKey::Side::top:
        mirrored = !mirrored;
        return PlacedKey::Side::left;
    case PlacedKey::Side::left:
        return PlacedKey::Side::bottom;
    case PlacedKey::Side::bottom:
        mirrored = !mirrored;
        return PlacedKey::Side::right;
    }
    return side;
}

} // namespace

DevicePreset DevicePreset::copyWith(double newAspect, std::optional<double> newRadius) const {
    DevicePreset copy = *this;
    copy.aspect = newAspect;
    if (newRadius)
        copy.radius = *newRadius;
    return copy;
}

DevicePreset DevicePreset::of(const QString& model, const QString& maker) {
    static const QRegularExpression iphone(QStringLiteral("iphone\\s*(\\d+)"));
    static const QRegularExpression pixelNumber(QStringLiteral("pixel\\s*(\\d+)"));
    static const QRegularExpression galaxyUltraModel(QStringLiteral("sm-s9\\d8"));
    // Lower case because the words and patterns below are; maker and model are joined since either
    // may hold the telling word.
    const QString text = (maker + QLatin1Char(' ') + model).toLower();
    const bool pro = text.contains(QStringLiteral("pro"));
    if (text.contains(QStringLiteral("iphone"))) {
        const int number = numberAfter(text, iphone);
        // A 14 Pro, 15 and up, or no number gets the island. 11 and below share one preset, which
        // leaves 12, 13 and a plain 14 for the notch.
        if (number < 0 || number >= 15 || (number == 14 && pro))
            return islandPhone();
        if (number <= 11)
            return iphone11();
        return notchPhone();
    }
    // The `&&` binds before the `?:`, so a Pixel 8 Pro gets `pixelPro`, while a Pixel 7 Pro and a
    // plain Pixel 8 get `pixel`.
    if (text.contains(QStringLiteral("pixel")))
        return numberAfter(text, pixelNumber) >= 8 && pro ? pixelPro() : pixel();
    // An Ultra is known by the word or by its model code: SM-S918 fits the pattern, SM-S911 does
    // not.
    if (text.contains(QStringLiteral("samsung")) || text.contains(QStringLiteral("galaxy")) ||
        text.contains(QStringLiteral("sm-")))
        return text.contains(QStringLiteral("ultra")) || galaxyUltraModel.match(text).hasMatch() ? galaxyUltra() : galaxy();
    return phone();
}

DevicePreset DevicePreset::from(const std::optional<DeviceLook>& look, const QString& model) {
    // The kind alone decides here; neither the model nor the reported screen changes this preset.
    if (look && look->kind == QLatin1String("tablet"))
        return tablet();
    // The look's own model wins over `model`; the maker comes from the look alone.
    const DevicePreset preset = of(look && look->model ? *look->model : model, look && look->maker ? *look->maker : QString());
    if (!look || look->screenW <= 0 || look->screenH <= 0)
        return preset;
    // An odd rotation means the reported sides are swapped, and a preset must stay upright: 2400
    // by 1080 at rotation 1 gives 1080 / 2400 = 0.45. The radius becomes a fraction of that
    // upright width; one of 0 or less keeps the preset's.
    const bool turned = look->rotation % 2 == 1;
    const double width = turned ? look->screenH : look->screenW;
    const double height = turned ? look->screenW : look->screenH;
    return preset.copyWith(width / height, look->radius > 0 ? std::optional(look->radius / width) : std::nullopt);
}

double DevicePreset::frameAspect(const DevicePreset& preset, double aspect) {
    if (aspect <= 0)
        return 0;
    // A screen of height 1 is enough, as the frame scales with it. `phone` at 0.45 adds 2 * 0.45 *
    // 0.054 = 0.0486 to both measures: 0.4986 / 1.0486, about 0.475.
    const QSizeF around = outer(QSizeF(aspect, 1), preset);
    return around.width() / around.height();
}

QSizeF DevicePreset::outer(QSizeF screen, const DevicePreset& preset) {
    // Both measures grow by the same amount, so the band is equally wide all round and the outer
    // aspect differs from the screen's.
    const double added = 2 * std::min(screen.width(), screen.height()) * preset.edge();
    return {screen.width() + added, screen.height() + added};
}

QSizeF DevicePreset::fit(QSizeF box, const DevicePreset& preset, double aspect) {
    if (box.width() <= 0 || box.height() <= 0 || aspect <= 0)
        return {0, 0};
    const double k = 2 * preset.edge();
    // Solves `outer` backwards for the screen's height. Upright, the short side is aspect *
    // height, so the device is height * (1 + k * aspect) tall and height * aspect * (1 + k) wide;
    // lying, the short side is the height itself. The tighter limit wins: `phone` at 0.45 in a 300
    // by 600 box takes the smaller of 572.2 and 601.7, a screen of about 257.5 by 572.2.
    const double height = aspect <= 1 ? std::min(box.height() / (1 + k * aspect), box.width() / ((1 + k) * aspect))
                                      : std::min(box.height() / (1 + k), box.width() / (k + aspect));
    const double shown = std::max(0.0, height);
    return {aspect * shown, shown};
}

int DevicePreset::turns(const DevicePreset& preset, double aspect, const std::optional<DeviceLook>& look) {
    // A square picture counts as upright. The look's rotation is used only when its parity fits:
    // with an upright preset, 3 holds for a lying picture, but 1 for an upright picture is ignored
    // and gives 0.
    const bool differ = (aspect > 1) != (preset.aspect > 1);
    if (look && look->rotation != 0 && (look->rotation % 2 == 1) == differ)
        return look->rotation % 4;
    return differ ? 1 : 0;
}

QRectF DevicePreset::turned(QRectF f, int turns) {
    const double l = f.left();
    const double t = f.top();
    const double r = f.right();
    const double b = f.bottom();
    // The double remainder brings negative turns into 0 to 3, so -1 acts as 3. Each case picks the
    // corners anew to keep left before right and top before bottom: the island's 0.34, 0.013,
    // 0.66, 0.056 becomes 0.013, 0.34, 0.056, 0.66 after one turn.
    switch (((turns % 4) + 4) % 4) {
    case 1:
        return QRectF(QPointF(t, 1 - r), QPointF(b, 1 - l));
    case 2:
        return QRectF(QPointF(1 - r, 1 - b), QPointF(1 - l, 1 - t));
    case 3:
        return QRectF(QPointF(1 - b, l), QPointF(1 - t, r));
    default:
        return f;
    }
}

QList<DeviceCut> DevicePreset::cutsFor(const DevicePreset& preset, const std::optional<DeviceLook>& look, int turns,
                                     QSizeF screen) {
    QList<DeviceCut> cuts;
    if (screen.width() <= 0 || screen.height() <= 0)
        return cuts;
    if (look && !look->cutouts.isEmpty()) {
        // Cut-outs of a screen reported standing the other way would land in the wrong place.
        if ((look->screenW > look->screenH) != (screen.width() > screen.height()))
            return cuts;
        // Reported cut-outs are in the reported screen's pixels and stand as the picture does, so
        // they are scaled but not turned.
        const double sx = screen.width() / look->screenW;
        const double sy = screen.height() / look->screenH;
        const double shortSide = std::min(screen.width(), screen.height());
        const double longSide = std::max(screen.width(), screen.height());
        for (const QRectF& reported : look->cutouts) {
            const QRectF drawn(reported.left() * sx, reported.top() * sy, reported.width() * sx, reported.height() * sy);
            const double small = std::min(drawn.width(), drawn.height());
            const double large = std::max(drawn.width(), drawn.height());
            // Small both ways means a camera hole, reduced to a square of 0.9 of its shorter side
            // around the same centre; the rest stay whole as notches. On a 270 by 600 screen the
            // limits are 37.8 and 60, so 21 by 21 becomes a hole of 18.9 and 135 by 20 a notch.
            if (small < 0.14 * shortSide && large < 0.1 * longSide) {
                const double side = 0.9 * small;
                cuts.append({DeviceCutKind::hole, QRectF(drawn.center().x() - side / 2, drawn.center().y() - side / 2, side, side)});
            } else {
                cuts.append({DeviceCutKind::notch, drawn});
            }
        }
        return cuts;
    }
    // In the loop's head `preset.cuts` still means the parameter; inside the body `preset` is the
    // single cut.
    for (const DeviceCut& preset : preset.cuts) {
        const QRectF f = turned(preset.rect, turns);
        cuts.append({preset.kind, QRectF(f.left() * screen.width(), f.top() * screen.height(), f.width() * screen.width(),
                                         f.height() * screen.height())});
    }
    return cuts;
}

QList<PlacedKey> DevicePreset::keysFor(const DevicePreset& preset, int turns, QRectF body, double margin) {
    QList<PlacedKey> placed;
    // Keys stand out by 1.15 margins, and the rectangles below add 2 pixels that reach into the
    // body. With a margin of 4.8 a right key is 7.52 wide.
    const double depth = 1.15 * margin;
    const auto place = [&](const DeviceKey& key, PlacedKey::Side side) {
        bool mirrored = false;
        for (int i = 0; i < ((turns % 4) + 4) % 4; ++i)
            side = nextSide(side, mirrored);
        // A reversed span starts where its far end was: a key at 0.41 with length 0.07, turned
        // twice from right to left, starts at 1 - 0.41 - 0.07 = 0.52.
        const double at = mirrored ? 1 - key.at - key.length : key.at;
        const bool upright = side == PlacedKey::Side::left || side == PlacedKey::Side::right;
        const double along = upright ? body.height() : body.width();
        const double start = (upright ? body.top() : body.left()) + along * at;
        const double length = along * key.length;
        QRectF rect;
        switch (side) {
        case PlacedKey::Side::left:
            rect = QRectF(body.left() - depth, start, depth + 2, length);
            break;
        case PlacedKey::Side::right:
            rect = QRectF(body.right() - 2, start, depth + 2, length);
            break;
        case PlacedKey::Side::top:
            rect = QRectF(start, body.top() - depth, length, depth + 2);
            break;
        case PlacedKey::Side::bottom:
            rect = QRectF(start, body.bottom() - 2, length, depth + 2);
            break;
        }
        placed.append({key.name, side, rect});
    };
    for (const DeviceKey& key : preset.rightKeys)
        place(key, PlacedKey::Side::right);
    for (const DeviceKey& key : preset.leftKeys)
        place(key, PlacedKey::Side::left);
    return placed;
}

// Any other name, the empty one included, gets the switch's label, so a new named key needs its
// own case here.
QString DevicePreset::keyLabel(const QString& name) {
    if (name == QLatin1String("power"))
        return QStringLiteral("Power");
    if (name == QLatin1String("volumeUp"))
        return QStringLiteral("Volume up");
    if (name == QLatin1String("volumeDown"))
        return QStringLiteral("Volume down");
    return QStringLiteral("Ring and silent");
}

// Aluminum leaves the switch for the last line. QColor ignores the alpha bits of a plain RGB
// number, so these colours are opaque.
std::array<QColor, 4> DevicePreset::finishColors(DeviceFinish finish) {
    switch (finish) {
    case DeviceFinish::polished:
        return {QColor(0x6A6D73), QColor(0x2C2E33), QColor(0x15161A), QColor(0x45484E)};
    case DeviceFinish::titanium:
        return {QColor(0x7A776F), QColor(0x45433E), QColor(0x2A2926), QColor(0x5A5852)};
    case DeviceFinish::aluminum:
        break;
    }
    return {QColor(0x55585E), QColor(0x2E3034), QColor(0x1C1D20), QColor(0x3A3C41)};
}

} // namespace parvolan
