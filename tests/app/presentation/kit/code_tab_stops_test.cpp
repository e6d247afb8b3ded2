/*
 * Checks the rewrite that makes a tab in a tree of code spans end on the next multiple of four
 * columns by giving the tab a run with its own font size. Small helpers build the spans and a
 * rewriter with fixed advances, then walk the rewritten tree to work out where each character
 * would start. Most tests therefore need no real font; the last one measures through Qt.
 */
#include "app/presentation/kit/code_tab_stops.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

constexpr double kSpace = 8;
constexpr double kTab = 32;

CodeSpanRef text(const QString& value, QList<CodeSpanRef> children = {}) {
    auto span = std::make_shared<CodeSpan>();
    span->text = value;
    span->children = std::move(children);
    return span;
}

// The lambda copies the calls pointer, so the counter it points to must outlive the returned
// object. Each run of the lambda is one measurement.
CodeTabStops fixedFont(double space = kSpace, double tab = kTab, int* calls = nullptr) {
    return CodeTabStops([=](const CodeLineFont&) {
        if (calls)
            ++*calls;
        return CodeTabStops::Advances{space, tab};
    });
}

CodeLineFont mono13() {
    return {QStringLiteral("GeistMono"), 13.0, 0, std::nullopt};
}

// Where each character after the rewrite is drawn, in columns: a plain character is a space
// wide, a tab is the font's tab width scaled by its run's size.
void drawnColumns(const CodeSpan& span, double baseSize, double& x, QList<double>& starts) {
    for (const QChar c : span.text) {
        starts.append(x / kSpace);
        // A tab of size 6.5 on a base of 13 advances 32 * 0.5 = 16, two columns. A tab without a
        // size of its own advances the full four.
        x += c == QLatin1Char('\t') ? kTab * span.fontSize.value_or(baseSize) / baseSize : kSpace;
    }
    // x is shared by reference and a span's own text comes before its children, so the column
    // carries on through the tree in drawing order.
    for (const CodeSpanRef& child : span.children)
        drawnColumns(*child, baseSize, x, starts);
}

QList<double> drawnColumns(const CodeSpanRef& line) {
    double x = 0;
    QList<double> starts;
    // The 13 must equal the size in mono13(), or the tab widths come out wrongly scaled.
    drawnColumns(*line, 13, x, starts);
    return starts;
}

TEST(CodeTabStops, TabsReachTheNextStopOfFourAcrossNestedRuns) {
    struct Case {
        const char* name;
        CodeSpanRef line;
        QList<double> columns; // where each character starts
    };
    // In "a\t\tb" the first tab starts at 1 and ends at 4, and the second takes a whole stop to 8.
    // A tab already on a stop moves on by four, never by zero.
    const QList<Case> cases = {
        {"tab at the start", text(QStringLiteral("\tx")), {0, 4}},
        {"tab after two characters", text(QStringLiteral("ab\tx")), {0, 1, 2, 4}},
        {"tab after four characters", text(QStringLiteral("abcd\tx")), {0, 1, 2, 3, 4, 8}},
        {"two tabs", text(QStringLiteral("a\t\tb")), {0, 1, 4, 8}},
        {"column carried into a nested run", text(QStringLiteral("ab"), {text(QStringLiteral("c\tx"))}),
         {0, 1, 2, 3, 4}},
        {"column carried from a child to the next", text({}, {text(QStringLiteral("a")), text(QStringLiteral("\ty"))}),
         {0, 1, 4}},
    };
    for (const Case& c : cases) {
        CodeTabStops stops = fixedFont();
        const CodeSpanRef rewritten = stops.apply(c.line, mono13());
        EXPECT_EQ(drawnColumns(rewritten), c.columns) << c.name;
    }
}

TEST(CodeTabStops, TabRunsKeepTheLineHeight) {
    CodeTabStops stops = fixedFont();
    const CodeSpanRef rewritten = stops.apply(text(QStringLiteral("ab\tx")), mono13());
    // "ab", the tab, "x".
    ASSERT_EQ(rewritten->children.size(), 3);
    const CodeSpan& tab = *rewritten->children[1];
    EXPECT_EQ(tab.text, QStringLiteral("\t"));
    ASSERT_TRUE(tab.fontSize && tab.lineHeight);
    EXPECT_DOUBLE_EQ(*tab.fontSize, 6.5); // two columns of a 32-wide tab at 8 a space: half size
    // The line height is a multiple of the font size, so halving the size has to double it: 6.5 *
    // 3.1 = 13 * 1.55 = 20.15.
    EXPECT_DOUBLE_EQ(*tab.fontSize * *tab.lineHeight, 13 * 1.55);
    // The root's text has moved into the children; left in place as well, it would be drawn twice.
    EXPECT_TRUE(rewritten->text.isEmpty());
}

TEST(CodeTabStops, LinesItCannotOrNeedNotChangeComeBackAsTheSameObject) {
    const CodeSpanRef noTabs = text(QStringLiteral("no tabs here"), {text(QStringLiteral(" nor here"))});
    const CodeSpanRef withTab = text(QStringLiteral("\tx"));
    CodeTabStops stops = fixedFont();
    // The spans are held by shared pointers, so equality here means the same object, not an equal
    // copy.
    EXPECT_EQ(stops.apply(noTabs, mono13()), noTabs);
    CodeLineFont sizeless = mono13();
    sizeless.size.reset();
    EXPECT_EQ(stops.apply(withTab, sizeless), withTab);
    CodeTabStops narrowTabs = fixedFont(kSpace, 3); // the font gives tabs no usable width
    EXPECT_EQ(narrowTabs.apply(withTab, mono13()), withTab);
}

TEST(CodeTabStops, KeepsRunsThatAreNotTextAndMeasuresEachFontOnce) {
    auto picture = std::make_shared<CodeSpan>();
    picture->isText = false;
    const CodeSpanRef line = text(QStringLiteral("\ta"), {picture});
    int calls = 0;
    CodeTabStops stops = fixedFont(kSpace, kTab, &calls);
    const CodeSpanRef rewritten = stops.apply(line, mono13());
    EXPECT_EQ(rewritten->children.last(), picture);
    (void)stops.apply(line, mono13());
    CodeLineFont bigger = mono13();
    bigger.size = 16;
    (void)stops.apply(line, bigger);
    // Three calls but two fonts: the second call at size 13 reuses the first measurement, while a
    // change of size alone counts as another font.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(stops.measurements(), 2);
}

TEST(CodeTabStops, QtLayoutGivesASpaceAndATabAWidth) {
    const CodeTabStops::Advances advances = CodeTabStops::measureWithQt(mono13());
    // The real widths depend on the fonts at hand, so only their order is checked.
    EXPECT_GT(advances.space, 0);
    // Qt's layout draws a tab to its next stop, far wider than a space: the rewrite applies.
    EXPECT_GT(advances.tab, advances.space);
}

} // namespace
