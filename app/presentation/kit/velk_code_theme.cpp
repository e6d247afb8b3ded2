/*
 * Supplies the styles for drawing highlighted code: a table from class name to style, a base text
 * style and the arithmetic for tab stops. The palette mixes the theme's own colours with five hues
 * that depend on whether the theme is dark. For tabs, tabColumns gives the columns each tab must
 * cover, and tabScale turns one such count into a stretch factor for the font's tab.
 */
#include "app/presentation/kit/velk_code_theme.h"

#include <initializer_list>

namespace parvolan {

namespace {

struct Hues {
    QColor cyan, yellow, green, orange, pink;
};

// The values are positional and must follow the field order of Hues: cyan, yellow, green, orange,
// pink.
Hues huesFor(const VelkColors& colors) {
    if (colors.isDark)
        return {QColor(0xFF5FE1FFu), QColor(0xFFFFD580u), QColor(0xFF8FD694u), QColor(0xFFFFB74Du),
                QColor(0xFFFF7EB6u)};
    return {QColor(0xFF00809Fu), QColor(0xFF9A6200u), QColor(0xFF2E7D45u), QColor(0xFFB45F06u),
            QColor(0xFFC2185Bu)};
}

// Inserting replaces an earlier entry, so a name listed in two groups would take the style of the
// later one.
void put(QHash<QString, CodeStyle>& palette, std::initializer_list<const char*> classes, const CodeStyle& style) {
    for (const char* name : classes)
        palette.insert(QString::fromLatin1(name), style);
}

} // namespace

QHash<QString, CodeStyle> VelkCodeTheme::palette(const VelkColors& colors) {
    const Hues hue = huesFor(colors);
    QHash<QString, CodeStyle> p;
    put(p, {"keyword", "doctag", "formula", "variable.language", "meta.keyword", "meta-keyword"},
        {colors.accentText});
    put(p, {"operator", "punctuation", "tag", "meta"}, {colors.textSecondary});
    put(p, {"literal", "number", "attr", "attribute", "variable", "template-variable", "variable.constant",
            "char.escape", "selector-class", "selector-attr", "selector-pseudo"},
        {hue.orange});
    put(p, {"property", "symbol", "bullet", "title", "title.function", "title.function_", "title.function.invoke",
            "title.function.invoke__", "function", "selector-id"},
        {hue.cyan});
    // The braces fill CodeStyle in field order: colour, italic, weight, underline; weight 0 keeps
    // the text's own.
    put(p, {"link"}, {hue.cyan, false, 0, true});
    put(p, {"string", "regexp", "meta-string", "meta string", "code"}, {hue.green});
    put(p, {"built_in", "type", "class", "title.class", "title.class_", "title.class.inherited",
            "title.class.inherited__", "class-title"},
        {hue.yellow});
    put(p, {"name", "selector-tag", "section"}, {hue.pink});
    put(p, {"subst", "params"}, {colors.text});
    put(p, {"comment", "quote"}, {colors.textTertiary, true});
    put(p, {"addition"}, {colors.success});
    put(p, {"deletion"}, {colors.danger});
    put(p, {"emphasis"}, {QColor(), true});
    put(p, {"strong"}, {QColor(), false, 600});
    return p;
}

VelkTextStyle VelkCodeTheme::base(const VelkColors& colors) {
    VelkTextStyle style;
    style.family = monoFamily;
    style.size = 13;
    style.weight = 400;
    style.lineHeight = 1.55;
    style.tabular = true;
    style.color = colors.text;
    return style;
}

QList<int> VelkCodeTheme::tabColumns(QStringView line) {
    QList<int> widths;
    int column = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char('\t')) {
            // A tab already on a stop takes a full 4 columns. For "a", tab, "bc", tab, the first
            // starts at column 1 and takes 3, the second at column 6 and takes 2.
            const int n = 4 - column % 4;
            widths.append(n);
            column += n;
        } else {
            ++column;
        }
    }
    return widths;
}

std::optional<double> VelkCodeTheme::tabScale(int columns, double spaceWidth, double tabWidth) {
    // The second test also catches a zero tab width when the space width is zero, which would
    // otherwise divide by zero. With spaces 8 wide and tabs 32 wide, 3 columns give 24 / 32 =
    // 0.75.
    if (tabWidth < spaceWidth / 2 || tabWidth <= 0)
        return std::nullopt;
    return columns * spaceWidth / tabWidth;
}

} // namespace parvolan
