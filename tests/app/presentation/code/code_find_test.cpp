#include "app/presentation/code/code_find.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

struct FindCase {
    const char* text;
    const char* query;
    bool matchCase;
    bool regex;
    int count;
    const char* counter;
};

TEST(CodeFindTest, CountsMatchesPlainOrAsAnExpression) {
    const FindCase cases[] = {
        {"Foo foo FOO", "foo", false, false, 3, "1 of 3"},
        {"Foo foo FOO", "foo", true, false, 1, "1 of 1"},
        // Matches never overlap.
        {"aaaa", "aa", false, false, 2, "1 of 2"},
        {"a1 b22 c333", "[0-9]+", false, true, 3, "1 of 3"},
        {"Foo foo", "F.O", false, true, 2, "1 of 2"},
        {"Foo foo", "F.O", true, true, 0, "No results"},
        // A pattern that does not compile and one that only matches nothing find nothing.
        {"(x)", "(", false, true, 0, "No results"},
        {"one\ntwo", "^", false, true, 0, "No results"},
        {"one", "", false, false, 0, ""},
        // The plain search takes the pattern's characters as they are.
        {"a.b axb", "a.b", false, false, 1, "1 of 1"},
    };
    for (const FindCase& c : cases) {
        CodeFind find;
        find.setText(QString::fromUtf8(c.text));
        find.setMatchCase(c.matchCase);
        find.setRegex(c.regex);
        find.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(find.count(), c.count) << c.text << " / " << c.query;
        EXPECT_EQ(find.counter(), QString::fromUtf8(c.counter)) << c.text << " / " << c.query;
    }
}

TEST(CodeFindTest, StepsFromTheCursorAndWrapsAroundAndKeepsItsPlaceThroughEdits) {
    CodeFind find;
    find.setText(QStringLiteral("x = 1\ny = x\nz = x + y\n"));
    find.startAt(3);
    find.setQuery(QStringLiteral("x"));
    ASSERT_EQ(find.count(), 3);
    // The first match after the cursor, not the first of the file.
    EXPECT_EQ(find.current(), 1);
    EXPECT_EQ(find.matchStart(), 10);
    EXPECT_EQ(find.matchEnd(), 11);
    find.next();
    EXPECT_EQ(find.counter(), QStringLiteral("3 of 3"));
    find.next();
    EXPECT_EQ(find.counter(), QStringLiteral("1 of 3"));
    find.previous();
    EXPECT_EQ(find.counter(), QStringLiteral("3 of 3"));

    // After an edit the user goes on from the first match at the place they were on: a short
    // line put in above moves the second match onto the place, so the second stays current.
    find.previous();
    EXPECT_EQ(find.counter(), QStringLiteral("2 of 3"));
    find.setText(QStringLiteral("#\nx = 1\ny = x\nz = x + y\n"));
    EXPECT_EQ(find.counter(), QStringLiteral("2 of 3"));
    EXPECT_EQ(find.matchStart(), 12);
    // A cursor after the last match starts again at the first.
    find.startAt(1000);
    EXPECT_EQ(find.current(), 0);
    find.setText({});
    EXPECT_EQ(find.current(), -1);
    EXPECT_EQ(find.matchStart(), -1);
    EXPECT_TRUE(find.replacement(QStringLiteral("y")).isEmpty());
}

TEST(CodeFindTest, ReplacesOneOrAllWithGroupsInExpressions) {
    CodeFind find;
    find.setText(QStringLiteral("let a = 1; let bb = 22;"));
    find.setRegex(true);
    find.setQuery(QStringLiteral("let (\\w+) = (\\d+)"));
    find.next();
    EXPECT_EQ(find.matchStart(), 11);
    EXPECT_EQ(find.matchEnd(), 22);
    EXPECT_EQ(find.replacement(QStringLiteral("const $1 = $2 /* $$ $0 */")), QStringLiteral("const bb = 22 /* $ let bb = 22 */"));
    EXPECT_EQ(find.replacedAll(QStringLiteral("$2->$1")), QStringLiteral("1->a; 22->bb;"));

    // A plain replacement keeps dollar signs, and one that holds the query replaces each match once.
    find.setRegex(false);
    find.setText(QStringLiteral("cat hat"));
    find.setQuery(QStringLiteral("A"));
    EXPECT_EQ(find.count(), 2);
    EXPECT_EQ(find.replacedAll(QStringLiteral("$1a")), QStringLiteral("c$1at h$1at"));
    find.setText(QStringLiteral("aXa"));
    EXPECT_EQ(find.replacedAll(QStringLiteral("aa")), QStringLiteral("aaXaa"));
    EXPECT_EQ(find.replacement(QStringLiteral("b")), QStringLiteral("b"));
}

} // namespace
