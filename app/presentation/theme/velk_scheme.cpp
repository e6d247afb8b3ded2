/*
 * Fills the colour roles from one colour set. Most are plain copies; the text colours on filled
 * areas are fixed near-black or white, and two containers are translucent versions of a set
 * colour.
 */
#include "app/presentation/theme/velk_scheme.h"

namespace parvolan {

namespace {

// The colour comes in by value, so the set it was taken from keeps its own alpha.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

VelkScheme VelkScheme::of(const VelkColors& c) {
    const QColor nearBlack = QColor::fromRgba(0xFF0B0B0C);
    const QColor white = QColor::fromRgba(0xFFFFFFFF);
    VelkScheme s;
    s.isDark = c.isDark;
    s.primary = c.accentText;
    s.onPrimary = c.isDark ? nearBlack : white;
    // The accent is laid on more strongly in the dark set, 22% against 14% in the light one.
    s.primaryContainer = withAlpha(c.accent, c.isDark ? 0.22 : 0.14);
    s.onPrimaryContainer = c.text;
    s.secondary = c.accent2;
    s.onSecondary = nearBlack;
    s.secondaryContainer = c.surfaceRaised;
    s.onSecondaryContainer = c.text;
    s.tertiary = c.success;
    s.onTertiary = white;
    s.error = c.danger;
    s.onError = white;
    s.errorContainer = withAlpha(c.danger, 0.16);
    s.onErrorContainer = c.text;
    s.surface = c.surface;
    s.onSurface = c.text;
    s.surfaceContainerLowest = c.background;
    s.surfaceContainerLow = c.surfaceRaised;
    s.surfaceContainer = c.surfaceRaised;
    s.surfaceContainerHigh = c.surfaceHigh;
    s.surfaceContainerHighest = c.surfaceHigh;
    s.onSurfaceVariant = c.textSecondary;
    s.outline = c.line;
    s.outlineVariant = c.hairline;
    s.shadow = QColor::fromRgba(0xFF000000);
    s.scrim = c.scrim;
    // The inverse pair swaps the set's text and background colours.
    s.inverseSurface = c.text;
    s.onInverseSurface = c.background;
    s.inversePrimary = c.accent;
    s.surfaceTint = Qt::transparent;
    return s;
}

} // namespace parvolan
