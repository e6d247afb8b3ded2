/*
 * Rewrites a highlighted line so that its tabs end on four-column stops. A line goes through
 * apply, which returns it untouched unless it has a tab and a positive size, then asks advancesFor
 * for the measured widths and lets Rewrite build new spans. The source spans are never changed;
 * copies are made and parts that are not text are shared. Widths stay in an unguarded cache, so
 * concurrent calls on one object need outside locking.
 */
#include "app/presentation/kit/code_tab_stops.h"

#include "app/presentation/kit/velk_code_theme.h"

#include <QFont>
#include <QTextLayout>

namespace parvolan {

namespace {

constexpr double kDefaultLineHeight = 1.55;

bool hasTab(const CodeSpan& span) {
    if (span.isText && span.text.contains(QLatin1Char('\t')))
        return true;
    for (const CodeSpanRef& child : span.children) {
        if (child && hasTab(*child))
            return true;
    }
    return false;
}

double layoutWidth(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the text does not wrap, so the natural width covers the whole string.
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.isValid() ? line.naturalTextWidth() : 0;
}

} // namespace

// Walks the span tree depth-first, carrying the column of the line.
struct CodeTabStops::Rewrite {
    Advances advances;
    double size = 0;
    double lineHeight = kDefaultLineHeight;
    // Shared by all spans of the line, so a tab in a later span counts the characters of the
    // earlier ones. A Rewrite therefore serves one line only.
    int column = 0;

    CodeSpanRef tabRun(int columns) const {
        // For 3 columns, a space of 8 and a tab of 64, k is 24 / 64 = 0.375. Size 16 becomes 6 and
        // line height 1.5 becomes 4, so the height stays 24.
        const double k = columns * advances.space / advances.tab;
        auto run = std::make_shared<CodeSpan>();
        run->text = QStringLiteral("\t");
        run->fontSize = size * k;
        run->lineHeight = lineHeight / k;
        return run;
    }

    // The span's text split into runs without tabs and one run per tab.
    QList<CodeSpanRef> splitText(const CodeSpan& span) {
        QList<CodeSpanRef> runs;
        QString pending;
        const auto flush = [&] {
            if (pending.isEmpty())
                return;
            auto plain = std::make_shared<CodeSpan>();
            plain->text = pending;
            runs.append(plain);
            pending.clear();
        };
        for (const QChar c : span.text) {
            if (c == QLatin1Char('\t')) {
                flush();
                // At column 5 a tab takes 3 columns and ends at 8; at column 4, already a stop, it
                // takes the full 4.
                const int columns = 4 - column % 4;
                column += columns;
                runs.append(tabRun(columns));
                continue;
            }
            pending.append(c);
            // A character outside the basic plane is two code units but one column.
            if (!c.isLowSurrogate())
                ++column;
        }
        flush();
        return runs;
    }

    CodeSpanRef rebuild(const CodeSpanRef& span) {
        if (!span || !span->isText)
            return span;
        auto copy = std::make_shared<CodeSpan>(*span);
        copy->text.clear();
        // The span's own text comes before its nested runs, so it is split first; the column count
        // depends on this order.
        copy->children = splitText(*span);
        for (const CodeSpanRef& child : span->children)
            copy->children.append(rebuild(child));
        return copy;
    }
};

CodeTabStops::CodeTabStops(Measure measure) : m_measure(std::move(measure)) {}

CodeTabStops& CodeTabStops::shared() {
    static CodeTabStops stops(&CodeTabStops::measureWithQt);
    return stops;
}

CodeTabStops::Advances CodeTabStops::measureWithQt(const CodeLineFont& font) {
    QFont qfont(font.family.isEmpty() ? VelkCodeTheme::monoFamily : font.family);
    qfont.setPixelSize(qMax(1, qRound(font.size.value_or(13))));
    qfont.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing);
    return {layoutWidth(qfont, QStringLiteral(" ")), layoutWidth(qfont, QStringLiteral("\t"))};
}

std::optional<CodeTabStops::Advances> CodeTabStops::advancesFor(const CodeLineFont& font) {
    // Dereferences the size, so the caller must have checked it, as apply does.
    const QString key = QStringLiteral("%1|%2|%3").arg(font.family).arg(*font.size).arg(font.letterSpacing);
    auto cached = m_cache.constFind(key);
    if (cached == m_cache.cend()) {
        ++m_measured;
        cached = m_cache.insert(key, m_measure(font));
    }
    // Keeps the divisor in tabRun above zero and its scale at 8 or less: 4 columns over a tab half
    // a space wide.
    if (cached->space <= 0 || cached->tab < cached->space / 2)
        return std::nullopt;
    return *cached;
}

CodeSpanRef CodeTabStops::apply(const CodeSpanRef& line, const CodeLineFont& font) {
    if (!line || !font.size || *font.size <= 0 || !hasTab(*line))
        return line;
    const auto advances = advancesFor(font);
    if (!advances)
        return line;
    Rewrite rewrite{*advances, *font.size, font.lineHeight.value_or(kDefaultLineHeight)};
    return rewrite.rebuild(line);
}

} // namespace parvolan
