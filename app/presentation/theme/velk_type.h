#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

#include <QtQml/qqmlregistration.h>

namespace parvolan {

// One text style: what a text needs to look like the design, as data. `font()` turns it into
// a QFont; QML sets `lineHeightMode: Text.FixedHeight` with `lineHeight: style.lineHeightPixels`
// because the design's line height is a multiple of the size, not of the font's own spacing.
struct VelkTextStyle {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QString family MEMBER family CONSTANT)
    Q_PROPERTY(double size MEMBER size CONSTANT)
    Q_PROPERTY(int weight MEMBER weight CONSTANT)
    Q_PROPERTY(double letterSpacing MEMBER letterSpacing CONSTANT)
    Q_PROPERTY(double lineHeight MEMBER lineHeight CONSTANT)
    Q_PROPERTY(double lineHeightPixels READ lineHeightPixels CONSTANT)
    Q_PROPERTY(bool tabular MEMBER tabular CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(QFont font READ font CONSTANT)
public:
    QString family;
    double size = 14; // pixels
    int weight = 400;
    double letterSpacing = 0; // pixels
    double lineHeight = 1;    // times the size
    // Figures of equal width. The font engine here cannot switch a font feature on, so such a
    // text is drawn in a copy of the family whose default figures are the tabular ones.
    bool tabular = false;
    QColor color;

    double lineHeightPixels() const { return size * lineHeight; }
    // The family first (its tabular copy first when `tabular`), the system's sans-serif font
    // when it is not installed.
    QFont font() const;

    VelkTextStyle withSize(double pixels) const;
    VelkTextStyle withWeight(int value) const;

    bool operator==(const VelkTextStyle&) const = default;
};

// The nine text styles of the interface; each takes the colour of the text.
class VelkType {
    Q_GADGET
    QML_ANONYMOUS
    // For a text of any style that shows changing numbers.
    Q_PROPERTY(QString tabularFamily READ tabularFamilyName CONSTANT)
public:
    static inline const QString family = QStringLiteral("Geist");
    // The same face with figures of equal width as its default ones (scripts/fonts/make-tabular-font).
    static inline const QString tabularFamily = QStringLiteral("Geist Tabular");

    QString tabularFamilyName() const { return tabularFamily; }

    Q_INVOKABLE static parvolan::VelkTextStyle display(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle headline(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle title(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle titleSmall(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle body(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle bodySmall(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle label(const QColor& color);
    Q_INVOKABLE static parvolan::VelkTextStyle meta(const QColor& color, double size = 12);
    Q_INVOKABLE static parvolan::VelkTextStyle eyebrow(const QColor& color);

    // The style of that name ("body", "meta", …) at its own size; nothing for an unknown name.
    static std::optional<VelkTextStyle> named(const QString& name, const QColor& color);
    // For QML, where a style is chosen by name: an unknown name gives `body`.
    Q_INVOKABLE static parvolan::VelkTextStyle style(const QString& name, const QColor& color);
};

} // namespace parvolan

Q_DECLARE_METATYPE(parvolan::VelkTextStyle)
