/*
 * Defines the text styles as data and turns a style into a QFont. Each style function passes its
 * numbers to `make`; `named` finds one by its name and `style` adds a fallback for QML. The QFont
 * is built only when `font` is called, so copies made by `withSize` and `withWeight` get a
 * matching one.
 */
#include "app/presentation/theme/velk_type.h"

#include "app/core/log/logging_service.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace parvolan {

namespace {

VelkTextStyle make(const QColor& color, double size, int weight, double letterSpacing, double lineHeight,
                   bool tabular = false) {
    VelkTextStyle style;
    style.family = VelkType::family;
    style.size = size;
    style.weight = weight;
    style.letterSpacing = letterSpacing;
    style.lineHeight = lineHeight;
    style.tabular = tabular;
    style.color = color;
    return style;
}

// The resolution at which the font system turns points into pixels (the same rule the text
// engine applies), so that a fractional pixel size survives being given in points.
double fontDpi() {
    // Must agree with the resolution Qt itself uses, or half sizes come out scaled. At 96 dpi,
    // 13.5 pixels are given as 13.5 * 72 / 96 = 10.125 points, which Qt turns back into 13.5
    // pixels.
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return std::round(screen->logicalDotsPerInchY());
    // With no screen to ask, a fixed value keeps the division in `font` valid.
    return 100;
}

} // namespace

QFont VelkTextStyle::font() const {
    QFont result;
    QStringList families{family};
    // Only the interface's own family has a tabular copy; a style with another family keeps its
    // normal figures. The plain family stays second in the list, for when the copy is not
    // installed.
    if (tabular && family == VelkType::family)
        families.prepend(VelkType::tabularFamily);
    // The font database needs a running GUI application, so without one the list ends with the
    // style's own family.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        if (!fallback.isEmpty() && fallback != family)
            families.append(fallback);
    }
    result.setFamilies(families);
    result.setStyleHint(QFont::SansSerif);
    // Pixel sizes are whole numbers in QFont; half sizes (13.5, 15.5) go through points.
    if (size == std::floor(size))
        result.setPixelSize(int(size));
    else
        result.setPointSizeF(size * 72.0 / fontDpi());
    result.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return result;
}

// The line height is a factor, so it follows the size: `body` has 15 * 1.45 = 21.75 pixels, and at
// size 20 it has 29. Letter spacing is in pixels and stays as it was.
VelkTextStyle VelkTextStyle::withSize(double pixels) const {
    VelkTextStyle copy = *this;
    copy.size = pixels;
    return copy;
}

VelkTextStyle VelkTextStyle::withWeight(int value) const {
    VelkTextStyle copy = *this;
    copy.weight = value;
    return copy;
}

VelkTextStyle VelkType::display(const QColor& color) {
    return make(color, 40, 700, -1.8, 1.05);
}

VelkTextStyle VelkType::headline(const QColor& color) {
    return make(color, 28, 700, -1.0, 1.12);
}

VelkTextStyle VelkType::title(const QColor& color) {
    return make(color, 19, 600, -0.45, 1.25);
}

VelkTextStyle VelkType::titleSmall(const QColor& color) {
    return make(color, 15.5, 600, -0.2, 1.3);
}

VelkTextStyle VelkType::body(const QColor& color) {
    return make(color, 15, 400, -0.1, 1.45);
}

VelkTextStyle VelkType::bodySmall(const QColor& color) {
    return make(color, 13, 400, 0, 1.4);
}

VelkTextStyle VelkType::label(const QColor& color) {
    return make(color, 13.5, 500, -0.1, 1.2);
}

// The size can be chosen by the caller; the default of 12 gives lines of 15.6 pixels.
VelkTextStyle VelkType::meta(const QColor& color, double size) {
    return make(color, size, 400, 0, 1.3, true);
}

VelkTextStyle VelkType::eyebrow(const QColor& color) {
    return make(color, 10.5, 600, 0.9, 1.2, true);
}

std::optional<VelkTextStyle> VelkType::named(const QString& name, const QColor& color) {
    using Maker = VelkTextStyle (*)(const QColor&);
    // Built once, on the first call. `meta` needs a lambda because its second parameter keeps it
    // from fitting the pointer type, which ignores default arguments.
    static const std::pair<QString, Maker> makers[] = {
        {QStringLiteral("display"), &display},
        {QStringLiteral("headline"), &headline},
        {QStringLiteral("title"), &title},
        {QStringLiteral("titleSmall"), &titleSmall},
        {QStringLiteral("body"), &body},
        {QStringLiteral("bodySmall"), &bodySmall},
        {QStringLiteral("label"), &label},
        {QStringLiteral("meta"), [](const QColor& c) { return meta(c); }},
        {QStringLiteral("eyebrow"), &eyebrow},
    };
    for (const auto& [styleName, maker] : makers) {
        // Names must match exactly, upper and lower case included.
        if (styleName == name)
            return maker(color);
    }
    return std::nullopt;
}

VelkTextStyle VelkType::style(const QString& name, const QColor& color) {
    if (auto found = named(name, color))
        return *found;
    // The unknown name is logged, so a misspelt style shows up in the log as well as in the look
    // of the text.
    LoggingService::warning(QStringLiteral("No text style named \"%1\"; using body").arg(name),
                            QStringLiteral("Theme"));
    return body(color);
}

} // namespace parvolan
