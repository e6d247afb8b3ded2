/*
 * Looks up the style for a highlighter scope in a colour palette and turns a style into a Qt text
 * format. Neither function depends on the other.
 */
#include "app/presentation/code/code_styles.h"

#include <QRegularExpression>

namespace parvolan {

std::optional<CodeStyle> codeStyleFor(const QHash<QString, CodeStyle>& palette, const QString& scope) {
    if (const auto found = palette.constFind(scope); found != palette.constEnd())
        return *found;
    static const QRegularExpression separator(QStringLiteral("[ .]"));
    // A scope without a space or dot comes back whole, so the second lookup misses again and the
    // answer is nullopt.
    const QString first = scope.section(separator, 0, 0);
    if (const auto found = palette.constFind(first); found != palette.constEnd())
        return *found;
    return std::nullopt;
}

QTextCharFormat codeFormatFor(const CodeStyle& style) {
    QTextCharFormat format;
    if (style.color.isValid())
        format.setForeground(style.color);
    if (style.italic)
        format.setFontItalic(true);
    if (style.weight > 0)
        format.setFontWeight(style.weight);
    if (style.underline)
        format.setFontUnderline(true);
    return format;
}

} // namespace parvolan
