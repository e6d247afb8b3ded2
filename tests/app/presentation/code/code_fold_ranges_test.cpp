/*
 * Runs the fold finder over a table of small texts, one rule each, and compares the ranges it
 * returns with the expected ones. A text is split into lines and handed over with a language id,
 * and both lists of ranges are turned into strings before they are compared. A range counts lines
 * from zero: its first line stays in view and its last is the last one hidden. With brackets the
 * closing line is left out of the range, while a block found by indentation runs to its last line
 * that is not blank.
 */
#include "app/presentation/code/code_fold_ranges.h"

#include <gtest/gtest.h>

#include <vector>

using namespace parvolan;

namespace {

struct FoldCase {
    const char* name;
    const char* language;
    const char* text;
    std::vector<CodeFoldRange> ranges;
};

// Gives "[0,3][1,2]" for two ranges and an empty string for none, so a failure prints the ranges
// themselves.
std::string shown(const std::vector<CodeFoldRange>& ranges) {
    std::string out;
    for (const CodeFoldRange& range : ranges)
        out += "[" + std::to_string(range.first) + "," + std::to_string(range.last) + "]";
    return out;
}

TEST(CodeFoldRangesTest, FindsTheBlocksALanguageWrites) {
    const FoldCase cases[] = {
        {"nested braces keep the closing line in view", "javascript",
         "function a() {\n"
         "  if (x) {\n"
         "    y();\n"
         "  }\n"
         "}",
         {{0, 3}, {1, 2}}},
        {"a pair over two lines hides nothing", "javascript", "call(a,\n  b)\nnext()", {}},
        {"one line opening two blocks folds the widest", "javascript",
         "run(() => {\n"
         "  a();\n"
         "  b();\n"
         "})",
         {{0, 2}}},
        {"brackets in strings and comments do not count", "cpp",
         "int f() {\n"
         "  const char* s = \"{\";\n"
         "  char c = '}';\n"
         "  // } {\n"
         "  /* {\n"
         "     { */\n"
         "  return 0;\n"
         "}",
         {{0, 6}}},
        {"an escaped quote stays inside its string", "javascript",
         "x = \"a\\\"{\";\n"
         "if (y) {\n"
         "  z();\n"
         "}",
         {{1, 2}}},
        {"a lone quote (a lifetime) is not a string", "rust",
         "fn f<'a>(x: &'a str) {\n"
         "    g(x);\n"
         "}",
         {{0, 1}}},
        {"a closer with no opener is passed over", "c",
         "}\n"
         "void f() {\n"
         "  a();\n"
         "}\n"
         "}",
         {{1, 2}}},
        {"an opener never closed folds nothing", "c",
         "void f() {\n"
         "  a();\n"
         "  b();",
         {}},
        {"a closer pairs past an opener left open inside", "javascript",
         "a = [\n"
         "  { x: 1,\n"
         "  2,\n"
         "]",
         {{0, 2}}},
        {"python folds by indentation, blank lines inside but not after", "python",
         "def f():\n"
         "    if x:\n"
         "        a()\n"
         "\n"
         "        b()\n"
         "    return 1\n"
         "\n"
         "\n"
         "g = 2",
         {{0, 5}, {1, 4}}},
        {"yaml nests by indentation; a tab reaches the next four", "yaml",
         "root:\n"
         "  child:\n"
         "    leaf: 1\n"
         "  other: 2\n"
         "tabbed:\n"
         "\tx: 1",
         {{0, 3}, {1, 2}, {4, 5}}},
        {"a dedent that does not reach the header ends only the inner block", "python",
         "class A:\n"
         "        deep = 1\n"
         "    shallow = 2\n"
         "z = 3",
         {{0, 2}}},
        {"plain text with no indentation folds nothing", "plaintext", "one\ntwo\nthree", {}},
        {"an empty text folds nothing", "python", "", {}},
    };
    for (const FoldCase& c : cases) {
        // Splitting keeps empty parts: blank lines hold their index, and the empty text arrives as
        // one empty line, not as an empty list.
        const QStringList lines = QString::fromUtf8(c.text).split(QLatin1Char('\n'));
        EXPECT_EQ(shown(CodeFoldRanges::of(lines, QString::fromLatin1(c.language))), shown(c.ranges)) << c.name;
    }
}

} // namespace
