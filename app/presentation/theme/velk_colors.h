#pragma once

#include <QColor>
#include <QMetaType>
#include <QPointF>

#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The signature gradient, for QML to paint: `start` at the top-left corner to `end` at the
// bottom-right corner of the filled box (`from` and `to` are those corners as fractions of the
// box), clamped beyond them.
struct VelkSignalGradient {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QColor start MEMBER start CONSTANT)
    Q_PROPERTY(QColor end MEMBER end CONSTANT)
    Q_PROPERTY(QPointF from MEMBER from CONSTANT)
    Q_PROPERTY(QPointF to MEMBER to CONSTANT)
public:
    QColor start;
    QColor end;
    QPointF from{0, 0};
    QPointF to{1, 1};
};

// One colour set of the interface. Exactly two exist, `dark()` and `light()`; any other set is
// an interpolation of two sets made during a theme change. Every screen takes its colours from
// here rather than from literals, so switching the set recolours everything.
struct VelkColors {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceRaised MEMBER surfaceRaised CONSTANT)
    Q_PROPERTY(QColor surfaceHigh MEMBER surfaceHigh CONSTANT)
    Q_PROPERTY(QColor hairline MEMBER hairline CONSTANT)
    Q_PROPERTY(QColor line MEMBER line CONSTANT)
    Q_PROPERTY(QColor text MEMBER text CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary MEMBER textTertiary CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor accent2 MEMBER accent2 CONSTANT)
    Q_PROPERTY(QColor accentText MEMBER accentText CONSTANT)
    Q_PROPERTY(QColor inverse MEMBER inverse CONSTANT)
    Q_PROPERTY(QColor onInverse MEMBER onInverse CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(bool isDark MEMBER isDark CONSTANT)
    Q_PROPERTY(parvolan::VelkSignalGradient signal READ signal CONSTANT)
public:
    QColor background;
    QColor surface;
    QColor surfaceRaised;
    QColor surfaceHigh;
    QColor hairline;
    QColor line;
    QColor text;
    QColor textSecondary;
    QColor textTertiary;
    QColor accent;
    QColor accent2;
    QColor accentText;
    QColor inverse;
    QColor onInverse;
    QColor success;
    QColor warning;
    QColor danger;
    QColor scrim;
    bool isDark = true;

    static const VelkColors& dark();
    static const VelkColors& light();

    // The set at `t` between this one (0) and `other` (1), colour by colour. The dark flag flips
    // half-way, so a half-finished change already reads as the set it is heading to.
    VelkColors lerp(const VelkColors& other, double t) const;

    // Made anew on each read, from the current accents.
    VelkSignalGradient signal() const;

    bool operator==(const VelkColors&) const = default;
};

} // namespace parvolan

Q_DECLARE_METATYPE(parvolan::VelkColors)
Q_DECLARE_METATYPE(parvolan::VelkSignalGradient)
