#include "app/presentation/code/code_block_highlighter.h"
#include "app/presentation/code/code_sheet_model.h"

#include "app/presentation/theme/velk_theme.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

VelkColors darkColors() {
    VelkColors colors;
    colors.isDark = true;
    colors.text = QColor(Qt::white);
    colors.textTertiary = QColor(0x80, 0x80, 0x80);
    colors.accentText = QColor(0x40, 0x80, 0xff);
    return colors;
}

TEST(CodeColoursTest, RowsAreStyledTextWithTheirTextKept) {
    QHash<QString, CodeStyle> palette;
    palette.insert(QStringLiteral("keyword"), CodeStyle{QColor(0x11, 0x22, 0x33)});
    palette.insert(QStringLiteral("comment"), CodeStyle{QColor(0x44, 0x55, 0x66), true});
    palette.insert(QStringLiteral("title"), CodeStyle{QColor(0x77, 0x88, 0x99)});
    CodeRow row;
    row.text = QStringLiteral("if  a<b f() // x&y");
    // keyword, then an unknown class (plain), then a class known by its first part, a comment.
    row.runs = {0, 2, 0, 4, 5, 1, 8, 9, 2, 12, 18, 3};
    const QStringList styles{"keyword", "no-such", "title.function", "comment"};
    EXPECT_EQ(CodeSheetModel::styledRow(row, styles, palette),
              QStringLiteral("<font color=\"#112233\">if</font>&nbsp;&nbsp;a&lt;b&nbsp;<font color=\"#778899\">f</font>()&nbsp;"
                             "<font color=\"#445566\"><i>//&nbsp;x&amp;y</i></font>"));
}

QList<QTextLayout::FormatRange> formatsOf(const QTextDocument& document, int block) {
    return document.findBlockByNumber(block).layout()->formats();
}

TEST(CodeColoursTest, EditorBlocksFollowTheStateOfTheBlockBefore) {
    QTextDocument document;
    document.documentLayout(); // as a view's document has: edits are reported only then
    document.setPlainText(QStringLiteral("x /* open\ninside\nclose */ y"));
    CodeBlockHighlighter highlighter(&document, QStringLiteral("c"), darkColors());
    test::drainEvents(); // the first colouring comes from the event loop
    const QColor comment = VelkCodeTheme::palette(darkColors()).value(QStringLiteral("comment")).color;
    ASSERT_EQ(formatsOf(document, 1).size(), 1);
    EXPECT_EQ(formatsOf(document, 1).first().format.foreground().color(), comment);
    EXPECT_EQ(formatsOf(document, 1).first().length, 6);

    // Removing the opener recolours the blocks after it.
    QTextCursor cursor(document.findBlockByNumber(0));
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    ASSERT_EQ(document.toPlainText(), QStringLiteral("x  open\ninside\nclose */ y"));
    EXPECT_TRUE(formatsOf(document, 0).isEmpty());
    EXPECT_TRUE(formatsOf(document, 1).isEmpty());

    // A minified line stays plain (colouring it would hold the window); the next line goes on
    // from the state before it.
    QTextDocument minified;
    minified.documentLayout();
    minified.setPlainText(QStringLiteral("/* a\n") + QString(30'000, QLatin1Char('x')) + QStringLiteral("\nb */ int"));
    CodeBlockHighlighter plain(&minified, QStringLiteral("c"), darkColors());
    test::drainEvents();
    EXPECT_TRUE(formatsOf(minified, 1).isEmpty());
    ASSERT_EQ(formatsOf(minified, 2).size(), 2);
    EXPECT_EQ(formatsOf(minified, 2).first().format.foreground().color(), comment);
}

} // namespace
