/*
 * Holds the colour roles as a plain value that QML can read and C++ can compare. `of` fills a
 * whole scheme from one colour set, and nothing updates it afterwards: when the brightness
 * changes, `VelkTheme` builds another scheme and its `colorsChanged` makes bindings read it.
 */
#pragma once

#include "app/presentation/theme/velk_colors.h"

#include <QColor>

#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The colour roles that generic controls read (primary, surface, outline, …), each mapped onto
// a colour of one `VelkColors` set so that controls built on roles follow the set.
struct VelkScheme {
    // The properties are CONSTANT because a scheme is replaced as a whole and has no signal of its
    // own.
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(bool isDark MEMBER isDark CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface CONSTANT)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint CONSTANT)
public:
    // Copied from the colour set; it also picks the colour of `onPrimary` and the strength of
    // `primaryContainer`.
    bool isDark = true;
    // Taken from the set's accent for text, while `inversePrimary` takes the plain accent.
    QColor primary;
    QColor onPrimary;
    // Translucent, so the result on screen depends on what lies beneath it.
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    // The set's success colour.
    QColor tertiary;
    QColor onTertiary;
    QColor error;
    QColor onError;
    // The danger colour at 16% opacity, translucent like `primaryContainer`.
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    // The five container levels share three colours: the lowest is the background, the next two
    // the raised surface, the last two the high surface. Neighbouring levels may therefore look
    // the same.
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor inversePrimary;
    // Fully transparent, so a control that lays this tint over a surface leaves its colour alone.
    QColor surfaceTint;

    // Sets every role; one added to the struct needs a line there too, or it stays an invalid
    // colour.
    static VelkScheme of(const VelkColors& c);

    // Compares member by member, so a role added later takes part without further work.
    bool operator==(const VelkScheme&) const = default;
};

} // namespace parvolan

// Lets a scheme travel in a QVariant.
Q_DECLARE_METATYPE(parvolan::VelkScheme)
