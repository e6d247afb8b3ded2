/*
 * Checks that LineHighlighter splits text into the right coloured spans, and that a GrammarSet
 * compiles sound grammars and refuses broken ones. A span holds a start, an end and a scope
 * number, which only the set that made it can turn into a name. A HighlightState carries open
 * regions from one line to the next, so lines must be given in order with the same state. One
 * helper writes spans out as text for exact comparison, the other checks only their shape, for
 * input where the exact colours do not matter.
 */
#include "app/services/highlight/highlighter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// The coloured pieces of `text` as "[piece]scope", one line after another joined by " / ":
// readable in a table, and any run that starts, ends or is named wrongly shows.
QString describe(GrammarSet& set, const QString& language, const QString& text) {
    LineHighlighter highlighter(set, language);
    // Empty lines are kept, so line i of the text matches entry i of the spans.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QList<QList<HighlightSpan>> spans = highlighter.lines(lines);
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line;
        // Text outside any span is left out. A line without spans gives an empty piece, which is
        // why the diff case ends in " / ".
        for (const HighlightSpan& span : spans.at(i))
            line += QStringLiteral("[%1]%2").arg(lines.at(i).mid(span.start, span.end - span.start), set.scopeName(span.scope));
        out.append(line);
    }
    return out.join(QStringLiteral(" / "));
}

// Spans lie inside their line, in order, without overlap, and never two of one scope touch.
void expectWellFormed(const QList<HighlightSpan>& spans, int length) {
    int last = 0;
    int lastScope = -1;
    for (const HighlightSpan& span : spans) {
        EXPECT_GE(span.start, last);
        EXPECT_GT(span.end, span.start);
        EXPECT_LE(span.end, length);
        EXPECT_GE(span.scope, 0);
        // Neighbours of one scope must come merged: 0 to 3 and 3 to 5 in the same scope should be
        // a single span from 0 to 5. Gaps between spans are allowed.
        EXPECT_FALSE(span.start == last && span.scope == lastScope && last > 0);
        last = span.end;
        lastScope = span.scope;
    }
}

struct RunCase {
    const char* language;
    const char* text;
    const char* expected;
};

TEST(HighlighterTest, ColoursEachLanguage) {
    // Several cases turn on context. In the third, the first slash divides because it follows a
    // name, while the one after `=` opens a regexp. In the json case, the closing `]}` comes out
    // as one run because both characters have the same scope. A language without a grammar gives
    // no spans, just like plain text.
    const RunCase cases[] = {
        {"javascript", "const s = \"a\\\"b\"; // c",
         "[const]keyword[=]operator[\"a]string[\\\"]char.escape[b\"]string[// c]comment"},
        {"javascript", "let t = `x${y + 1}z`",
         "[let]keyword[=]operator[`x]string[${y ]subst[+]operator[ ]subst[1]number[}]subst[z`]string"},
        {"javascript", "a = b / c; r = /x+/g", "[=]operator[/]operator[=]operator[/x+/g]regexp"},
        {"typescript", "interface A { n: number }", "[interface]keyword[A]type[:]operator[number]type"},
        {"python", "def f(x):\n    return 'a' # done",
         "[def]keyword[f]title.function[:]operator / [return]keyword['a']string[# done]comment"},
        {"python", "s = \"\"\"one\ntwo\"\"\" + 1", "[=]operator[\"\"\"one]string / [two\"\"\"]string[+]operator[1]number"},
        {"cpp", "#include <x>\nint main() { return 0x1F; }",
         "[#include <x>]meta / [int]type[main]title.function[return]keyword[0x1F]number"},
        {"c", "/* a\nb */ x", "[/* a]comment / [b */]comment"},
        {"json", "{\"k\": [1, true, \"v\"]}",
         "[{]punctuation[\"k\"]attr[:]punctuation[[]punctuation[1]number[,]punctuation[true]literal[,]punctuation[\"v\"]string[]}]punctuation"},
        {"css", "a.b #c { color: #fff; }",
         "[a]selector-tag[.b]selector-class[#c]selector-id[color]attribute[#fff]number"},
        {"xml", "<p class=\"x\">&amp;</p><!-- c -->",
         "[<]tag[p]name[ ]tag[class]attr[=]tag[\"x\"]string[>]tag[&amp;]char.escape[</]tag[p]name[>]tag[<!-- c -->]comment"},
        {"xml", "<style>a { }</style><script>var x</script>",
         "[<style>]tag[a]selector-tag[</style><script>]tag[var]keyword[</script>]tag"},
        {"bash", "echo \"$HOME\" # c", "[echo]built_in[\"]string[$HOME]variable[\"]string[# c]comment"},
        {"sql", "SELECT name FROM t WHERE id = 'a''b'",
         "[SELECT]keyword[FROM]keyword[WHERE]keyword['a]string['']char.escape[b']string"},
        {"diff", "@@ -1 +1 @@\n-old\n+new\n same", "[@@ -1 +1 @@]meta / [-old]deletion / [+new]addition / "},
        {"markdown", "# Title\nSome `code` and **bold**", "[# Title]section / [`code`]code[**bold**]strong"},
        {"go", "func main() { s := `raw` }", "[func]keyword[main]title.function[:=]operator[`raw`]string"},
        {"rust", "fn f<'a>() -> u8 { println!(\"x\") }",
         "[fn]keyword[<]operator['a]symbol[>]operator[->]operator[u8]type[println!]built_in[\"x\"]string"},
        {"yaml", "key: value # c\n- item", "[key]attr[:]operator[# c]comment / [-]bullet"},
        {"plaintext", "int x = 1", ""},
        {"no-such-language", "int x = 1", ""},
    };
    for (const RunCase& c : cases)
        EXPECT_EQ(describe(GrammarSet::builtIn(), QString::fromLatin1(c.language), QString::fromUtf8(c.text)).toStdString(),
                  c.expected)
            << c.language << ": " << c.text;
}

TEST(HighlighterTest, EveryCompiledInGrammarCompiles) {
    const QStringList files = QDir(QStringLiteral(":/parvolan/grammars")).entryList({QStringLiteral("*.json")});
    // An exact count, so a grammar left out of the resources shows up here. Adding or removing one
    // means changing this number.
    ASSERT_EQ(files.size(), 53);
    GrammarSet set(QStringLiteral(":/parvolan/grammars"));
    for (const QString& file : files) {
        // Cuts off ".json", five characters, so "cpp.json" gives the language name "cpp".
        const QString name = file.chopped(5);
        QFile data(QStringLiteral(":/parvolan/grammars/") + file);
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        EXPECT_NO_THROW(set.compile(name, data.readAll())) << name.toStdString();
        // Every grammar, with the grammars it embeds, gets through text of every sort.
        LineHighlighter highlighter(set, name);
        // Shared by the four lines below: whatever the first line opens is still open for the lone
        // backslash, the empty line and the row of closing marks.
        HighlightState state;
        for (const QString& line : {QStringLiteral("<a href=\"x\">/* \"s' `t ${u} #{v} <%= w %> -- x"),
                                    QStringLiteral("\\"), QString(), QStringLiteral("}}}]])) */ --> \"\"\" ''' ```")})
            expectWellFormed(highlighter.line(line, state), int(line.size()));
    }
}

TEST(HighlighterTest, RefusesBrokenGrammars) {
    // Each entry breaks one rule, such as a region without an end, a scope with nothing to match
    // or an include that names no rules. In the one before the last, `#a` includes only itself, so
    // expanding it would never finish. An empty pattern is refused, though the next test shows
    // that one which merely can match nothing, like `x*`, is accepted.
    const char* broken[] = {
        "[]",
        "{\"rules\": [{\"match\": \"(\"}]}",
        "{\"rules\": [{\"match\": \"\"}]}",
        "{\"rules\": [{\"begin\": \"a\"}]}",
        "{\"rules\": [{\"scope\": \"x\"}]}",
        "{\"rules\": [{\"words\": []}]}",
        "{\"rules\": [{\"include\": \"#missing\"}]}",
        "{\"rules\": [{\"include\": \"#a\"}], \"repository\": {\"a\": [{\"include\": \"#a\"}]}}",
        "{\"rules\": 3}",
    };
    // The folder does not exist, so the only grammars this set sees are the texts passed to
    // `compile`.
    GrammarSet set(QStringLiteral("/nonexistent"));
    for (const char* json : broken)
        EXPECT_THROW(set.compile(QStringLiteral("t"), json), GrammarError) << json;
    // When no grammar can be found, the answer is null and not an exception.
    EXPECT_EQ(set.grammar(QStringLiteral("javascript")), nullptr);
    EXPECT_EQ(set.grammar(QStringLiteral("../etc/passwd")), nullptr);
}

// Rules that can match nothing, ends that match nothing, and regions opened without end all stop:
// each line is finished and its spans are sound.
TEST(HighlighterTest, EndsOnEmptyMatchesAndDeepNesting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("t.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three ways to stand still: `x*` matches nothing wherever there is no x, the lookahead
    // `(?=;)` ends a region without taking the semicolon, and `$` ends one without taking any
    // character. `$self` lets the bracket region nest inside itself.
    file.write(R"G({"rules": [
        {"scope": "a", "match": "x*"},
        {"scope": "p", "begin": "\\(", "end": "\\)|(?=;)", "rules": [{"include": "$self"}]},
        {"scope": "e", "begin": "!", "end": "$"}
    ]})G");
    // Closed before the set reads the file, so that buffered text has reached the disk.
    file.close();
    GrammarSet set(dir.path());
    LineHighlighter highlighter(set, QStringLiteral("t"));
    // Without a grammar there would be no spans, and the shape checks below would pass without
    // testing anything.
    ASSERT_TRUE(highlighter.hasGrammar());
    HighlightState state;
    // At the `;` every bracket region still open can end by lookahead, so many may close at one
    // position before the highlighter moves on.
    const QString deep = QString(500, QLatin1Char('(')) + QStringLiteral("xx;") + QString(500, QLatin1Char(')'));
    expectWellFormed(highlighter.line(deep, state), int(deep.size()));
    EXPECT_LE(state.frames.size(), size_t(LineHighlighter::kMaxDepth));

    // A region ending at the line's end closes there and does not leak into the next line.
    HighlightState fresh;
    highlighter.line(QStringLiteral("a!bc"), fresh);
    EXPECT_TRUE(fresh.frames.empty());
    // An open region carries to the next line.
    highlighter.line(QStringLiteral("(x"), fresh);
    // Only the bracket region stays open. The x inside it is a plain match, which leaves no frame
    // behind.
    EXPECT_EQ(fresh.frames.size(), 1u);
    const QList<HighlightSpan> next = highlighter.line(QStringLiteral("x)"), fresh);
    EXPECT_TRUE(fresh.frames.empty());
    // The line starts inside the open region: x takes the scope of the inner rule, "a", and the
    // closing bracket takes that of the region, "p".
    ASSERT_EQ(next.size(), 2);
    EXPECT_EQ(set.scopeName(next.at(0).scope), QStringLiteral("a"));
    EXPECT_EQ(set.scopeName(next.at(1).scope), QStringLiteral("p"));
}

} // namespace
