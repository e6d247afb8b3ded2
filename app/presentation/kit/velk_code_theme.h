#pragma once

#include "app/presentation/theme/velk_colors.h"
#include "app/presentation/theme/velk_type.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace parvolan {

// How one class of highlighted code looks. An invalid colour leaves the text's own colour.
struct CodeStyle {
    QColor color;
    bool italic = false;
    int weight = 0; // 0: the text's own weight
    bool underline = false;

    bool operator==(const CodeStyle&) const = default;
};

// Code in the two appearances of the interface: the colours of the highlighter's classes,
// the monospaced text style, and tab stops every four columns whatever width a font gives a
// tab character.
class VelkCodeTheme {
public:
    static inline const QString monoFamily = QStringLiteral("Geist Mono");

    // The highlighter class names and their styles for a colour set (56 classes).
    static QHash<QString, CodeStyle> palette(const VelkColors& colors);
    // Monospaced, 13, line height 1.55, tabular figures, in the text colour.
    static VelkTextStyle base(const VelkColors& colors);

    // The width in columns of each tab of `line`: from its column to the next multiple of 4.
    static QList<int> tabColumns(QStringView line);
    // The factor that draws a tab exactly `columns` spaces wide, given the font's widths of a
    // space and of a tab; nothing when the font gives tabs no usable width.
    static std::optional<double> tabScale(int columns, double spaceWidth, double tabWidth);
};

} // namespace parvolan
