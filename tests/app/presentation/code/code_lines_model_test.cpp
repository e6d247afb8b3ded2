/*
 * Checks the list model that shows a file as rows: long lines wrap into further rows with an empty
 * label, and rows far down get their colours later than the first ones. The tests build a file's
 * text, pass it to show() and read the rows back through the model's roles. The colouring test
 * also needs events to run, since the far rows are reached in steps and announced by dataChanged.
 */
#include "app/presentation/code/code_lines_model.h"
#include "app/presentation/code/code_sheet_layout.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

CodeFileText textOf(const QString& text, const QString& language = QStringLiteral("plaintext")) {
    return CodeFileText::build(text, language, false);
}

// A coloured row comes back with font tags in its text, which is how the tests tell it from a
// plain one.
QString rowText(const CodeLinesModel& model, int row) {
    return model.data(model.index(row), CodeLinesModel::TextRole).toString();
}

TEST(CodeLinesModelTest, LongLinesWrapIntoUnnumberedRows) {
    const QString wide = QString(200, QLatin1Char('a'));
    const QString cjk = QString(50, QChar(0x4E2D)); // 100 cells
    CodeLinesModel model;
    model.show(textOf(QStringLiteral("short\n") + wide + QLatin1Char('\n') + cjk + QStringLiteral("\n\nend")));
    EXPECT_EQ(model.columns(), CodeSheetLayout::kMaxColumns);
    // short | 80 + 80 + 40 | 40 + 10 ideographs | (empty) | end
    const QStringList labels{"1", "2", "", "", "3", "", "4", "5"};
    // Must stop the test on a mismatch, as the loop below indexes the labels by row.
    ASSERT_EQ(model.rowCount(), labels.size());
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.data(model.index(row), CodeLinesModel::LabelRole).toString(), labels.at(row)) << row;
    // The 200 characters fill two rows of 80 and leave 40 for this one.
    EXPECT_EQ(rowText(model, 3), QString(40, QLatin1Char('a')));
    // Each ideograph takes two cells, so 40 of them fill the 80 columns.
    EXPECT_EQ(rowText(model, 4), QString(40, QChar(0x4E2D)));
    EXPECT_EQ(rowText(model, 6), QString());
    EXPECT_EQ(model.lineCountText(), QStringLiteral("5 lines"));

    // A narrow file is laid out at the least width, and a single unit wider than a row still
    // makes progress.
    const std::vector<CodeLinesModel::Row> rows = CodeLinesModel::rowsOf(textOf(QString(QChar(0x4E2D))), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].end, 1);
    CodeLinesModel narrow;
    narrow.show(textOf(QStringLiteral("x")));
    EXPECT_EQ(narrow.columns(), CodeSheetLayout::kMinColumns);
    EXPECT_EQ(narrow.digits(), 2);
}

TEST(CodeLinesModelTest, AFarRowShowsPlainThenItsColours) {
    QString script;
    // Forty chunks put the last row far beyond the first and make the colouring take several
    // steps.
    const int lines = LazyHighlighter::kChunkLines * 40;
    for (int i = 0; i < lines; ++i)
        script += QStringLiteral("var v%1 = \"s\";\n").arg(i);
    CodeLinesModel model;
    model.show(textOf(script, QStringLiteral("javascript")));
    ASSERT_EQ(model.rowCount(), lines);
    // Holds while the number of lines has four digits, so it depends on the chunk size.
    EXPECT_EQ(model.digits(), 4);

    // The first rows are coloured at once.
    EXPECT_TRUE(rowText(model, 0).contains(QStringLiteral("<font"))) << rowText(model, 0).toStdString();
    // The last one is plain until the colouring, in steps between events, gets there.
    const int last = lines - 1;
    const QString plain = rowText(model, last);
    EXPECT_FALSE(plain.contains(QStringLiteral("<font")));
    // No events have run since show(), so the spy is in place before the later steps.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QTRY_VERIFY_WITH_TIMEOUT(rowText(model, last).contains(QStringLiteral("<font")), 5000);
    bool lastRowTold = false;
    for (const QList<QVariant>& signal : changed) {
        // The signal carries the first and last changed index, both included.
        const int first = signal.at(0).toModelIndex().row();
        const int end = signal.at(1).toModelIndex().row();
        lastRowTold = lastRowTold || (first <= last && last <= end);
    }
    EXPECT_TRUE(lastRowTold) << "the view is told to read the row again";
    EXPECT_GT(changed.size(), 1) << "the colouring went in more than one step";
}

} // namespace
