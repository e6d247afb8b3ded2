#include "app/services/highlight/lazy_highlighter.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// A script whose comments and template strings span chunk boundaries: a lazy colouring that lost
// the state carried from one chunk to the next colours the lines after them differently.
QStringList script(int lines) {
    QStringList out;
    for (int i = 0; i < lines; ++i) {
        if (i % 97 == 5)
            out << QStringLiteral("/* a comment that goes on");
        else if (i % 97 == 80)
            out << QStringLiteral("   and ends here */ var x%1 = 'q';").arg(i);
        else if (i % 131 == 60)
            out << QStringLiteral("const t = `open %1").arg(i);
        else if (i % 131 == 70)
            out << QStringLiteral("closed` + f(%1);").arg(i);
        else
            out << QStringLiteral("function f%1(a) { return a * %1; } // n").arg(i);
    }
    return out;
}

LazyHighlighter lazyOver(const QStringList& lines) {
    return LazyHighlighter(GrammarSet::builtIn(), QStringLiteral("javascript"), int(lines.size()),
                           [&lines](int line) { return QStringView(lines.at(line)); });
}

TEST(LazyHighlighterTest, ColoursAsTheWholeTextInAnyOrder) {
    const QStringList lines = script(LazyHighlighter::kChunkLines * 12 + 7);
    LineHighlighter whole(GrammarSet::builtIn(), QStringLiteral("javascript"));
    const QList<QList<HighlightSpan>> expected = whole.lines(lines);

    LazyHighlighter lazy = lazyOver(lines);
    ASSERT_TRUE(lazy.hasGrammar());
    // A far line waits until the colouring gets there, a step at a time.
    const int last = int(lines.size()) - 1;
    EXPECT_FALSE(lazy.spansOf(last));
    int steps = 0;
    while (!lazy.spansOf(last)) {
        lazy.advance(last, 50);
        ASSERT_LT(++steps, 1000);
    }
    EXPECT_GT(steps, 10) << "a step colours no more than its budget";
    // Backwards, then every line again: chunks coloured on the way and on demand agree.
    for (int line = last; line >= 0; line -= 7)
        EXPECT_EQ(*lazy.spansOf(line), expected.at(line)) << line;
    for (int line = 0; line <= last; ++line)
        EXPECT_EQ(*lazy.spansOf(line), expected.at(line)) << line;
}

TEST(LazyHighlighterTest, ColoursAgainWhatItDropped) {
    const int chunks = LazyHighlighter::kKeptChunks + 20;
    const QStringList lines = script(LazyHighlighter::kChunkLines * chunks);
    LineHighlighter whole(GrammarSet::builtIn(), QStringLiteral("javascript"));
    const QList<QList<HighlightSpan>> expected = whole.lines(lines);
    LazyHighlighter lazy = lazyOver(lines);
    // Reading in order reaches every chunk without advance().
    for (int line = 0; line < int(lines.size()); line += LazyHighlighter::kChunkLines)
        ASSERT_TRUE(lazy.spansOf(line)) << line;
    EXPECT_EQ(lazy.reachableLines(), int(lines.size()));
    for (int line : {3, 100, 1000, int(lines.size()) - 1})
        EXPECT_EQ(*lazy.spansOf(line), expected.at(line)) << line;
}

TEST(LazyHighlighterTest, PlainTextAndVeryLongLines) {
    const QStringList lines{QString(LazyHighlighter::kMaxColouredLine + 1, QLatin1Char('x')) + QStringLiteral("/*"),
                            QStringLiteral("var a = 1;")};
    LazyHighlighter lazy = lazyOver(lines);
    EXPECT_EQ(lazy.spansOf(0)->size(), 0);
    // The long line's comment opener was never seen: the next line is code.
    LineHighlighter alone(GrammarSet::builtIn(), QStringLiteral("javascript"));
    HighlightState start;
    EXPECT_EQ(*lazy.spansOf(1), alone.line(lines.at(1), start));
    EXPECT_FALSE(lazy.spansOf(2));

    LazyHighlighter plain(GrammarSet::builtIn(), QString(), 3, [](int) { return QStringView(u"var a = 1;"); });
    EXPECT_FALSE(plain.hasGrammar());
    EXPECT_EQ(plain.spansOf(2)->size(), 0);
    EXPECT_EQ(plain.reachableLines(), 3);
}

} // namespace
