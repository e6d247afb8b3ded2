#include "app/presentation/code/code_sheet_layout.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

constexpr double kCell = 8.0;

TEST(CodeSheetLayoutTest, DisplayWidths) {
    const struct {
        QString text;
        int columns;
    } cases[] = {
        {QStringLiteral("abc"), 3},
        {QString(30, QChar(0x4E2D)), 60},                 // CJK ideographs
        {QString::fromUtf8("\xF0\x9F\x98\x80"), 2},       // an emoji outside the basic plane
        {QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"), 2}, // U+2764 (narrow) and U+FE0F (1)
        {QString(QChar(0x231A)), 2},                      // watch: drawn as emoji
        {QString(QChar(0x2300)), 1},
        {QString(QChar(0xAC00)), 2},                      // Hangul
        {QString(QChar(0xFF01)), 2},                      // full-width form
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeSheetLayout::columnsOf(c.text), c.columns) << c.text.toStdString();
}

TEST(CodeSheetLayoutTest, ColumnsGutterAndFit) {
    const QStringList narrow{QString(20, QLatin1Char('x'))};
    CodeSheetLayout sheet = CodeSheetLayout::make(narrow, {{}}, 9, false, 20, 2000, 500, kCell);
    EXPECT_EQ(sheet.columns, 36);
    EXPECT_EQ(sheet.digits, 2);
    EXPECT_DOUBLE_EQ(sheet.sheetWidth, 2 * kCell + 14 + 36 * kCell);
    EXPECT_DOUBLE_EQ(sheet.fit, 1.0); // a wide window never scales up

    sheet = CodeSheetLayout::make(narrow, {{}}, 12'345, false, 200, 2000, 500, kCell);
    EXPECT_EQ(sheet.columns, 80);
    EXPECT_EQ(sheet.digits, 5);
    EXPECT_EQ(CodeSheetLayout::lineCountText(12'345, false), QStringLiteral("12,345 lines"));

    const double width = (2 * kCell + 14 + 36 * kCell) / 2 + 28;
    sheet = CodeSheetLayout::make(narrow, {{}}, 1, false, 20, width, 500, kCell);
    EXPECT_DOUBLE_EQ(sheet.fit, 0.5);
}

TEST(CodeSheetLayoutTest, WrapsLongLinesIntoUnnumberedRowsWithClippedRuns) {
    // 100 columns at 80: one numbered row and a continuation; a run across the cut is split.
    const QStringList lines{QString(100, QLatin1Char('a')), QStringLiteral("b")};
    const QList<QList<qint32>> runs{{70, 90, 0, 95, 100, 1}, {0, 1, 2}};
    const CodeSheetLayout sheet = CodeSheetLayout::make(lines, runs, 2, false, 100, 2000, 500, kCell);
    ASSERT_EQ(sheet.rows.size(), 3);
    EXPECT_EQ(sheet.rows[0].label, 1);
    EXPECT_EQ(sheet.rows[0].text.size(), 80);
    EXPECT_EQ(sheet.rows[0].runs, (QList<qint32>{70, 80, 0}));
    EXPECT_EQ(sheet.rows[1].label, std::nullopt);
    EXPECT_EQ(sheet.rows[1].runs, (QList<qint32>{0, 10, 0, 15, 20, 1}));
    EXPECT_EQ(sheet.rows[2].label, 2);
    EXPECT_FALSE(sheet.more);

    // A wide character never splits a row beyond the columns, yet a row takes at least one unit.
    const CodeSheetLayout cjk = CodeSheetLayout::make({QString(41, QChar(0x4E2D))}, {{}}, 1, false, 82, 2000, 500, kCell);
    ASSERT_EQ(cjk.rows.size(), 2);
    EXPECT_EQ(cjk.rows[0].text.size(), 40);
}

TEST(CodeSheetLayoutTest, OnlyRowsThatFitAndWhatIsLeft) {
    QStringList lines;
    for (int i = 0; i < 50; ++i)
        lines << QStringLiteral("line");
    const double rowsOf10 = 14 + 10 * CodeSheetLayout::kRowHeight + 1;
    CodeSheetLayout sheet = CodeSheetLayout::make(lines, {}, 1'214, false, 4, 2000, rowsOf10, kCell);
    EXPECT_EQ(sheet.rows.size(), 10);
    EXPECT_EQ(sheet.remaining, 1'204);
    EXPECT_TRUE(sheet.more);
    EXPECT_EQ(CodeSheetLayout::moreLinesText(sheet.remaining, false), QStringLiteral("+1,204 more lines"));

    // A line cut by the last row is not shown.
    const QStringList wrapped{QStringLiteral("a"), QString(200, QLatin1Char('b'))};
    sheet = CodeSheetLayout::make(wrapped, {}, 2, false, 200, 2000, 14 + 2 * CodeSheetLayout::kRowHeight + 1, kCell);
    EXPECT_EQ(sheet.rows.size(), 2);
    EXPECT_EQ(sheet.remaining, 1);
    EXPECT_EQ(CodeSheetLayout::moreLinesText(1, false), QStringLiteral("+1 more line"));

    // Everything fits: no fade unless the file was cut, and then "More below".
    sheet = CodeSheetLayout::make({QStringLiteral("a")}, {}, 1, false, 1, 2000, 500, kCell);
    EXPECT_FALSE(sheet.more);
    sheet = CodeSheetLayout::make({QStringLiteral("a")}, {}, 1, true, 1, 2000, 500, kCell);
    EXPECT_TRUE(sheet.more);
    EXPECT_EQ(CodeSheetLayout::moreLinesText(sheet.remaining, true), QStringLiteral("More below"));
    EXPECT_EQ(CodeSheetLayout::moreLinesText(37, true), QStringLiteral("+37+ more lines"));
    EXPECT_EQ(CodeSheetLayout::lineCountText(1, false), QStringLiteral("1 line"));
    EXPECT_EQ(CodeSheetLayout::lineCountText(1, true), QStringLiteral("1+ lines"));

    // No room at all: no rows, and nothing breaks.
    sheet = CodeSheetLayout::make(lines, {}, 50, false, 4, 0, 0, kCell);
    EXPECT_TRUE(sheet.rows.isEmpty());
    EXPECT_EQ(sheet.remaining, 50);
}

} // namespace
