/*
 * Builds the dark and light colour sets once each and blends between sets. The blend walks a table
 * of member pointers, so each listed colour goes through the same channel formula, while the dark
 * flag is switched separately because a bool cannot be mixed. The gradient is taken from the set
 * it is asked of, so a blended set gives a blended gradient.
 */
#include "app/presentation/theme/velk_colors.h"

#include <algorithm>
#include <array>

namespace parvolan {

namespace {

// The value is laid out as 0xAARRGGBB. fromRgba keeps the alpha byte, which QColor's plain QRgb
// constructor would ignore: 0x14FFFFFF is white at 20/255, about 8% opaque.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

VelkColors makeDark() {
    VelkColors c;
    c.background = argb(0xFF000000);
    c.surface = argb(0xFF0E0E11);
    c.surfaceRaised = argb(0xFF17171C);
    c.surfaceHigh = argb(0xFF212128);
    c.hairline = argb(0x14FFFFFF);
    c.line = argb(0x26FFFFFF);
    c.text = argb(0xFFF5F5F7);
    c.textSecondary = argb(0xFFA1A1AA);
    c.textTertiary = argb(0xFF71717A);
    c.accent = argb(0xFF6E5CFF);
    c.accent2 = argb(0xFF00D4FF);
    c.accentText = argb(0xFF9D93FF);
    c.inverse = argb(0xFFF5F5F7);
    c.onInverse = argb(0xFF0A0A0B);
    c.success = argb(0xFF4CAF50);
    c.warning = argb(0xFFFFB74D);
    c.danger = argb(0xFFFF5252);
    c.scrim = argb(0xB3000000);
    c.isDark = true;
    return c;
}

VelkColors makeLight() {
    VelkColors c;
    c.background = argb(0xFFF4F1EB);
    c.surface = argb(0xFFFFFFFF);
    c.surfaceRaised = argb(0xFFECE8E1);
    c.surfaceHigh = argb(0xFFE2DDD4);
    c.hairline = argb(0x14000000);
    c.line = argb(0x26000000);
    c.text = argb(0xFF0B0B0C);
    c.textSecondary = argb(0xFF5E5B56);
    c.textTertiary = argb(0xFF8C8881);
    c.accent = argb(0xFF5B4BFF);
    c.accent2 = argb(0xFF00A6D6);
    c.accentText = argb(0xFF4A3AEB);
    c.inverse = argb(0xFF0B0B0C);
    c.onInverse = argb(0xFFFFFFFF);
    c.success = argb(0xFF2E8F47);
    c.warning = argb(0xFFC77417);
    c.danger = argb(0xFFD93025);
    c.scrim = argb(0x80000000);
    c.isDark = false;
    return c;
}

// The fields lerp blends. A new colour must be added here and the size raised, or blended sets
// would carry it as an invalid default QColor.
constexpr std::array<QColor VelkColors::*, 18> kColorFields{
    &VelkColors::background,   &VelkColors::surface,   &VelkColors::surfaceRaised, &VelkColors::surfaceHigh,
    &VelkColors::hairline,     &VelkColors::line,      &VelkColors::text,          &VelkColors::textSecondary,
    &VelkColors::textTertiary, &VelkColors::accent,    &VelkColors::accent2,       &VelkColors::accentText,
    &VelkColors::inverse,      &VelkColors::onInverse, &VelkColors::success,       &VelkColors::warning,
    &VelkColors::danger,       &VelkColors::scrim,
};

// Straight (not premultiplied) interpolation of each channel; a `t` outside 0..1 extrapolates
// and is clamped to a valid colour.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // From 0.2 to 0.6, a t of 0.5 gives 0.4; a t of 3 gives 1.4, which is clamped to 1.
    const auto mix = [t](float x, float y) { return std::clamp(x + (y - x) * float(t), 0.0f, 1.0f); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

} // namespace

const VelkColors& VelkColors::dark() {
    static const VelkColors set = makeDark();
    return set;
}

const VelkColors& VelkColors::light() {
    static const VelkColors set = makeLight();
    return set;
}

VelkColors VelkColors::lerp(const VelkColors& other, double t) const {
    VelkColors result;
    for (const auto field : kColorFields)
        result.*field = lerpColor(this->*field, other.*field, t);
    // At exactly 0.5 the comparison is false, so the other set's flag is already taken.
    result.isDark = t < 0.5 ? isDark : other.isDark;
    return result;
}

VelkSignalGradient VelkColors::signal() const {
    VelkSignalGradient gradient;
    gradient.start = accent;
    gradient.end = accent2;
    return gradient;
}

} // namespace parvolan
