/*
 * Checks indenting, outdenting and comment toggling, each of which turns a text and a selection
 * into a list of edits and a new selection. A case is written as one string with the ends of the
 * selection drawn in. The test takes the marks out, asks for the change, applies its edits to the
 * bare text and draws the returned selection into the result. One comparison of strings thus
 * covers both the text and the place of the selection.
 */
#include "app/presentation/code/code_line_edits.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// A text with its selection drawn in: "‹" where it starts and "›" where it ends ("‹›" is a
// cursor), so a case reads as the user sees it and shows whether the selection stayed on the
// same lines.
struct Drawn {
    // The text without its marks; start and end are offsets into it and are equal for a cursor.
    QString text;
    int start = 0;
    int end = 0;
};

// Needs both marks, the start before the end. The first is removed before the second is looked
// for, so the end already counts in the bare text: "a‹b›c" gives "abc" with 1 and 2.
Drawn parse(const QString& drawn) {
    Drawn out;
    out.start = int(drawn.indexOf(QStringLiteral("‹")));
    out.text = drawn;
    out.text.remove(out.start, 1);
    out.end = int(out.text.indexOf(QStringLiteral("›")));
    out.text.remove(out.end, 1);
    return out;
}

// The end mark goes in first, since an insertion at the later offset leaves the earlier one right.
// With equal offsets the start mark still lands in front and gives "‹›".
QString draw(const QString& text, int start, int end) {
    QString out = text;
    out.insert(end, QStringLiteral("›"));
    out.insert(start, QStringLiteral("‹"));
    return out;
}

enum class Op { indent, outdent, comment };

struct Case {
    const char* name;
    Op op;
    const char* language; // comment markers of this language id; a tab unit for indent when "tabs"
    // Spaces in one indent. For comments it is also the width a leading tab counts for, so at 4 a
    // tab lines up with four spaces. Indenting with tabs does not use it.
    int indentSize;
    QString before;
    QString after;
};

TEST(CodeLineEditsTest, LineChangesKeepTheSelectionOnItsLines) {
    // Line markers go in at the smallest indentation of the lines that are not blank, and what a
    // line has beyond that stays after its marker. In the first case the lines are indented by 2
    // and 4, so the second becomes "  //   y();", with one space of the marker's own and two of
    // the line's. Markers come off only when each such line has one; otherwise another is added to
    // all of them.
    const Case cases[] = {
        {"line markers at the common indentation", Op::comment, "c", 2,
         QStringLiteral("  ‹if (x) {\n    y();›\n  }"), QStringLiteral("  ‹// if (x) {\n  //   y();›\n  }")},
        {"commented lines come back", Op::comment, "c", 2,
         QStringLiteral("  ‹// if (x) {\n  //   y();›\n  }"), QStringLiteral("  ‹if (x) {\n    y();›\n  }")},
        {"the cursor's line only, the cursor moving with its text", Op::comment, "python", 4,
         QStringLiteral("a = 1\nb‹› = 2\nc = 3"), QStringLiteral("a = 1\n# b‹› = 2\nc = 3")},
        {"a marker without its space comes off too", Op::comment, "python", 4,
         QStringLiteral("‹# a\n#b›"), QStringLiteral("‹a\nb›")},
        {"a partly commented selection is commented as a whole", Op::comment, "python", 4,
         QStringLiteral("‹# a\nb›"), QStringLiteral("‹# # a\n# b›")},
        {"blank lines are left alone", Op::comment, "python", 4,
         QStringLiteral("‹a\n\n  \nb›"), QStringLiteral("‹# a\n\n  \n# b›")},
        {"a tab and the same width of spaces line up", Op::comment, "python", 4,
         QStringLiteral("‹\tx = 1\n    y = 2›"), QStringLiteral("‹\t# x = 1\n    # y = 2›")},
        {"a tab wider than the common indentation stays after the marker", Op::comment, "python", 4,
         QStringLiteral("‹\tx\n  y›"), QStringLiteral("‹# \tx\n  # y›")},
        {"a selection ending at a line's start leaves that line", Op::comment, "python", 4,
         QStringLiteral("‹a\n›b"), QStringLiteral("‹# a\n›b")},
        {"only blank lines: nothing", Op::comment, "python", 4,
         QStringLiteral("a\n‹›\nb"), QStringLiteral("a\n‹›\nb")},
        {"no markers: nothing", Op::comment, "json", 2,
         QStringLiteral("‹{\"a\": 1}›"), QStringLiteral("‹{\"a\": 1}›")},
        {"block markers around the lines when there is no line marker", Op::comment, "css", 2,
         QStringLiteral("‹a { color: red; }\n  b { }  ›\n"), QStringLiteral("‹/* a { color: red; }\n  b { } */  ›\n")},
        {"a block comment comes off", Op::comment, "css", 2,
         QStringLiteral("‹/* a { color: red; }\n  b { } */  ›\n"), QStringLiteral("‹a { color: red; }\n  b { }  ›\n")},
        {"two comments with code between are commented, not opened", Op::comment, "css", 2,
         QStringLiteral("‹/* a */ b {} /* c */›"), QStringLiteral("‹/* /* a */ b {} /* c */ */›")},
        {"markup comments, at the line's text", Op::comment, "xml", 2,
         QStringLiteral("  <p>‹hi›</p>\n"), QStringLiteral("  <!-- <p>‹hi›</p> -->\n")},
        {"markup comments come off", Op::comment, "xml", 2,
         QStringLiteral("  <!-- <p>‹hi›</p> -->\n"), QStringLiteral("  <p>‹hi›</p>\n")},
        {"indent with spaces skips empty lines", Op::indent, "spaces", 2,
         QStringLiteral("‹a\n\nb›"), QStringLiteral("‹  a\n\n  b›")},
        {"indent with a tab at the cursor's line", Op::indent, "tabs", 4,
         QStringLiteral("x\n  y‹›"), QStringLiteral("x\n\t  y‹›")},
        {"outdent takes a tab or up to one indent of spaces", Op::outdent, "", 4,
         QStringLiteral("‹      a\n  b\n\tc\nd›"), QStringLiteral("‹  a\nb\nc\nd›")},
        {"outdent with the cursor in the removed indentation", Op::outdent, "", 4,
         QStringLiteral("  ‹›  a"), QStringLiteral("‹›a")},
    };
    for (const Case& c : cases) {
        const Drawn before = parse(c.before);
        CodeLineEdits::Change change;
        switch (c.op) {
        case Op::indent: {
            const bool tabs = QLatin1String(c.language) == QLatin1String("tabs");
            // Indenting is given the very characters to insert, while outdenting gets only a
            // width, because it takes off either a tab or spaces.
            change = CodeLineEdits::indent(before.text, before.start, before.end,
                                           tabs ? QStringLiteral("\t") : QString(c.indentSize, QLatin1Char(' ')));
            break;
        }
        case Op::outdent:
            // At size 4 a line with six spaces keeps two, one with two loses both, and a single
            // tab goes whole.
            change = CodeLineEdits::outdent(before.text, before.start, before.end, c.indentSize);
            break;
        case Op::comment:
            // For a language without markers, such as json, the expected result is the same text
            // and the same selection.
            change = CodeLineEdits::toggleComment(before.text, before.start, before.end,
                                                  CodeLanguage::comment(QString::fromLatin1(c.language)), c.indentSize);
            break;
        }
        // The change only describes the edits, so the new text has to be built before the
        // selection is drawn: its offsets count in the text after the edits.
        const QString after = CodeLineEdits::applied(before.text, change.edits);
        EXPECT_EQ(draw(after, change.selectionStart, change.selectionEnd), c.after) << c.name;
    }
}

} // namespace
