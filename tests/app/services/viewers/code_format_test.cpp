/*
 * Runs CodeFormat over tables of small inputs, grouped by language family, and compares the exact
 * output or the absence of one. The tables go through expectCases(), which calls format()
 * directly; separate tests cover pretty(), formatInWorker() and looksMinified(). The last test
 * feeds deeply nested text to the formatters and checks that what comes back differs from the
 * input in whitespace alone.
 */
#include "app/services/viewers/code_format.h"

#include "tests/support/deep_input.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parvolan;

namespace {

// One row of a table: input and expected output are UTF-8, and the name is printed when the row
// fails.
struct Case {
    const char* name;
    const char* language;
    const char* input;
    const char* expected; // nullptr: no result
    // True marks input that may have been cut off. Open brackets, strings and comments at the end
    // are then accepted, while the default treats them as broken and expects no result.
    bool partial = false;
};

// Gives a missing result a printable form, so a failure shows the two texts side by side and an
// absent result can't be mistaken for an empty one.
std::string show(const std::optional<QString>& text) { return text ? text->toStdString() : std::string("<none>"); }

// Uses EXPECT, not ASSERT, so one wrong row doesn't hide the rows after it.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::optional<QString> got =
            CodeFormat::format(QString::fromUtf8(c.input), QString::fromLatin1(c.language), c.partial);
        // A null pointer means the formatter must refuse the text; an empty string would instead
        // ask for an empty result.
        const std::optional<QString> want = c.expected ? std::optional<QString>(QString::fromUtf8(c.expected)) : std::nullopt;
        EXPECT_EQ(show(got), show(want)) << c.name;
    }
}

// Breaks come at braces and semicolons, while spacing inside a declaration is left alone:
// "color:red" gains no blank. A url(...) argument has to pass as one token, since the ; in
// "data:image/png;base64" would otherwise end the declaration. "//" opens a comment in scss but
// not in css, where treating it as one would swallow the rest of the line. Unbalanced braces and
// unclosed strings or comments give no result.
TEST(CodeFormatTest, StyleSheets) {
    expectCases({
        {"rule broken onto lines, spacing inside kept", "css", "a{color:red}", "a {\n  color:red\n}"},
        {"declarations one per line", "css", "a{color:red;margin:0}b{x:y}", "a {\n  color:red;\n  margin:0\n}\nb {\n  x:y\n}"},
        {"url argument with ; and , stays one token", "css", "a{background:url(data:image/png;base64,AA,BB)}",
         "a {\n  background:url(data:image/png;base64,AA,BB)\n}"},
        {"css has no line comments: // is two slashes", "css", "a{b://x;c:d}", "a {\n  b://x;\n  c:d\n}"},
        {"scss interpolation is one token", "scss", "a{#{$x}{b:c;}}", "a {\n  #{$x} {\n    b:c;\n  }\n}"},
        {"scss line comment stays at the end of its line", "scss", "a{// note\nb:c}", "a { // note\n  b:c\n}"},
        {"less is the scss dialect", "less", "@{x}{a:b}", "@{x} {\n  a:b\n}"},
        {"empty rule stays", "css", "a{}", "a {}"},
        {"nested media block", "css", "@media print{a{b:c}}", "@media print {\n  a {\n    b:c\n  }\n}"},
        {"unterminated comment", "css", "a{b:c}/* open", nullptr},
        {"string broken by a line feed", "css", "a{content:\"x\ny\"}", nullptr},
        {"stray closing brace", "css", "a{b:c}}", nullptr},
    });
}

// A block is broken onto lines when it holds a statement end: "{return 1;}" is split, "{return 1}"
// stays inline. The semicolons in a for header don't count. What precedes a slash decides its
// meaning: after "=" or the condition of an if it starts a regular expression, after a value or
// "++" it divides. A wrong choice would make the braces in "/a{2}[/}]b/" count as nesting. Breaks
// the writer put in argument lists are kept and only re-indented, and runs of blank lines shrink
// to one.
TEST(CodeFormatTest, Scripts) {
    expectCases({
        {"statement block broken", "javascript", "function f(){return 1;}", "function f() {\n  return 1;\n}"},
        {"one-expression block stays inline", "javascript", "function f(){return 1}", "function f() {return 1}"},
        {"if body with a semicolon is broken", "javascript", "if(a){b();}", "if(a) {\n  b();\n}"},
        {"small object literal stays on its line", "javascript", "const o = {a: 1, b: 2};", "const o = {a: 1, b: 2};"},
        {"multi-line object literal: one property per line", "javascript", "const o = {\na: 1, b: 2,\nc: 3};",
         "const o = {\n  a: 1,\n  b: 2,\n  c: 3\n};"},
        {"multi-line argument list re-indented, own breaks kept", "javascript", "f(\na,\n      b, c\n);",
         "f(\n  a,\n  b, c\n);"},
        {"} else { stays together", "javascript", "if(a){b();}else{c();}", "if(a) {\n  b();\n} else {\n  c();\n}"},
        {"else on its own line stays there", "javascript", "if(a){b();}\nelse{c();}",
         "if(a) {\n  b();\n}\nelse {\n  c();\n}"},
        {"blank lines: at most one survives", "javascript", "a();\n\n\n\nb();", "a();\n\nb();"},
        {"division, not a regular expression", "javascript", "x=a / b; y=c / d;", "x=a / b;\ny=c / d;"},
        {"regular expression passes whole with its flags", "javascript", "x=/a{2}[/}]b/gi;f({})",
         "x=/a{2}[/}]b/gi;\nf({})"},
        {"slash after ++ is division", "javascript", "i++/2;x=1/2;", "i++/2;\nx=1/2;"},
        {"regex after a control condition", "javascript", "if(a)/x{/.test(s);", "if(a)/x{/.test(s);"},
        {"for header stays on one line", "javascript", "for(i=0;i<n;i++){x();}", "for(i=0;i<n;i++) {\n  x();\n}"},
        {"line comment forces the next token down", "javascript", "a(); // done\nb();", "a(); // done\nb();"},
        {"template with braces inside", "javascript", "s=`${ {a:1}.a }}`;t()", "s=`${ {a:1}.a }}`;\nt()"},
        {"arrow body brace gets its space", "javascript", "x=()=>{y();}", "x=()=> {\n  y();\n}"},
        {"shebang is one comment", "javascript", "#!/usr/bin/node --x={\nrun();", "#!/usr/bin/node --x={\nrun();"},
        {"}); stays together", "javascript", "f(function(){a();});", "f(function() {\n  a();\n});"},
        {"markup in a script", "javascript", "return <div>x</div>;", nullptr},
        {"string broken by a line feed", "javascript", "x='a\nb';", nullptr},
        {"closing parenthesis without opener", "javascript", "a);", nullptr},
        {"mismatched brackets", "typescript", "f(a];", nullptr},
        {"unclosed brace", "javascript", "function f(){", nullptr},
        {"cut string formats when partial", "javascript", "function f(){a();x='abc", "function f() {\n  a();\n  x='abc",
         true},
        {"open braces format when partial", "javascript", "if(a){if(b){c();", "if(a) {\n  if(b) {\n    c();", true},
        {"cut template formats when partial", "javascript", "a();s=`x${y", "a();\ns=`x${y", true},
        {"empty text", "javascript", "", nullptr},
        {"no formatter for the language", "python", "x = 1\n", nullptr},
    });
}

// The output uses the line ending of the input, so formatting doesn't turn a CRLF file into an LF
// one. Text that mixes the two, or has a lone carriage return, is refused because no single ending
// could be given back. A final line feed is neither added nor dropped, but several become one.
TEST(CodeFormatTest, LineEndings) {
    expectCases({
        {"CRLF comes back as CRLF", "javascript", "a();\r\nif(x){y();}\r\n", "a();\r\nif(x) {\r\n  y();\r\n}\r\n"},
        {"mixed CRLF and LF", "javascript", "a();\r\nb();\nc();", nullptr},
        {"lone carriage return", "javascript", "a();\rb();", nullptr},
        {"no final line feed stays without", "css", "a{b:c}", "a {\n  b:c\n}"},
        {"final line feeds become one", "css", "a{b:c}\n\n\n", "a {\n  b:c\n}\n"},
    });
}

// Strict mode takes exactly one value and no trailing comma. Partial mode accepts several values,
// one after another, and a cut inside a string, whose text is left open as "te. A closer without
// an opener, as in "1]", is refused even then: cutting off the end of a text can't produce it.
TEST(CodeFormatTest, Json) {
    expectCases({
        {"object and array", "json", "{\"a\":1,\"b\":[1,2]}", "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}"},
        {"empty containers stay", "json", "{\"a\":{ },\"b\":[]}", "{\n  \"a\": {},\n  \"b\": []\n}"},
        {"string with escaped quote and brackets", "json", "[\"a\\\"]{\",true,null,-1.5e3]",
         "[\n  \"a\\\"]{\",\n  true,\n  null,\n  -1.5e3\n]"},
        {"a top-level scalar is JSON", "json", " 42 ", "42"},
        {"trailing comma", "json", "[1,2,]", nullptr},
        {"two values are not one document", "json", "{\"a\":1} {\"b\":2}", nullptr},
        {"two values when partial: two lines", "json", "{\"a\":1} {\"b\":2}", "{\n  \"a\": 1\n}\n{\n  \"b\": 2\n}", true},
        {"cut in a value formats when partial", "json", "{\"a\":[1,{\"b\":\"te", "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"te",
         true},
        {"closer without opener", "json", "1]", nullptr, true},
    });
}

// The language name alone doesn't pick the printer. A declaration or a well-formed document goes
// to the XML printer, while a template element or markup that isn't well-formed goes to the HTML
// one, so "<r><a></r>" still gives a result. Whitespace may be added only where it carries no
// meaning: an element with text among its children, or with xml:space="preserve", keeps its
// content as it was.
TEST(CodeFormatTest, Xml) {
    expectCases({
        {"declaration goes to the XML printer", "xml", "<?xml version=\"1.0\"?><r><a x='1'>t</a><b/></r>",
         "<?xml version=\"1.0\"?>\n<r>\n  <a x='1'>t</a>\n  <b/>\n</r>"},
        {"entities stay as written", "xml", "<?xml version=\"1.0\"?><r><a>&amp;&#169;&lt;</a></r>",
         "<?xml version=\"1.0\"?>\n<r>\n  <a>&amp;&#169;&lt;</a>\n</r>"},
        {"mixed content keeps its whitespace", "xml", "<?xml version=\"1.0\"?><r>text <b>x</b>  y</r>",
         "<?xml version=\"1.0\"?>\n<r>text <b>x</b>  y</r>"},
        {"xml:space preserve", "xml", "<r><p xml:space=\"preserve\">\n  <q/>\n</p></r>",
         "<r>\n  <p xml:space=\"preserve\">\n  <q/>\n</p>\n</r>"},
        {"re-indents an indented document", "xml", "<r>\n      <a>\n<b/>\n   </a>\n</r>\n",
         "<r>\n  <a>\n    <b/>\n  </a>\n</r>\n"},
        {"CDATA kept", "xml", "<r><a><![CDATA[ <x> ]]></a></r>", "<r>\n  <a><![CDATA[ <x> ]]></a>\n</r>"},
        {"vue template goes to the HTML formatter", "xml", "<template><div><p>hi</p></div></template>",
         "<template>\n  <div>\n    <p>hi</p>\n  </div>\n</template>"},
        {"broken XML falls back to HTML", "xml", "<r><a></r>", "<r><a></r>"},
    });
}

TEST(CodeFormatTest, Html) {
    expectCases({
        {"list broken into items, short items inline", "html", "<ul><li>One</li><li>Two</li><li>Three</li></ul>",
         "<ul>\n  <li>One</li>\n  <li>Two</li>\n  <li>Three</li>\n</ul>"},
        {"unclosed paragraph closed by a div", "html", "<div><p>Text<div>x</div></div>",
         "<div>\n  <p>\n    Text\n  <div>x</div>\n</div>"},
        {"pre body byte for byte, closing tag glued", "html", "<div><pre>\n  a  <b>\n b</pre></div>",
         "<div>\n  <pre>\n  a  <b>\n b</pre>\n</div>"},
        {"textarea body kept", "html", "<form><textarea> x\n y </textarea></form>",
         "<form>\n  <textarea> x\n y </textarea>\n</form>"},
        {"script re-indented one level below its tag", "html", "<body><script>if(a){b();}</script></body>",
         "<body>\n  <script>\n    if(a) {\n      b();\n    }\n  </script>\n</body>"},
        {"template script kept as written", "html", "<body><script type=\"text/template\">if(a){b();}</script></body>",
         "<body>\n  <script type=\"text/template\">if(a){b();}</script>\n</body>"},
        {"JSON script one level deeper", "html", "<head><script type=\"application/ld+json\">{\"a\":[1]}</script></head>",
         "<head>\n  <script type=\"application/ld+json\">\n    {\n      \"a\": [\n        1\n      ]\n    }\n  </script>\n</head>"},
        {"style with scss", "html", "<head><style lang=\"scss\">a{b{c:d}}</style></head>",
         "<head>\n  <style lang=\"scss\">\n    a {\n      b {\n        c:d\n      }\n    }\n  </style>\n</head>"},
        {"unformattable script kept", "html", "<div><script>x='a\nb'</script></div>",
         "<div>\n  <script>x='a\nb'</script>\n</div>"},
        {"empty script with src stays on one line", "html", "<head><script src=\"a.js\"></script></head>",
         "<head>\n  <script src=\"a.js\"></script>\n</head>"},
        {"text re-flowed word by word, inline tags kept", "html", "<p>Hello   <b>big</b>\n world</p>",
         "<p>\n  Hello <b>big</b>\n  world\n</p>"},
        {"doctype and comments", "html", "<!DOCTYPE html><!-- c --><html><body></body></html>",
         "<!DOCTYPE html>\n<!-- c -->\n<html>\n  <body></body>\n</html>"},
        {"quoted > inside a tag", "html", "<div title=\"a>b\"><span>x</span></div>",
         "<div title=\"a>b\"><span>x</span></div>"},
        {"stray close keeps the level", "html", "<div></span><p>a</p></div>", "<div>\n  </span>\n  <p>a</p>\n</div>"},
        {"closing tag found in any case, after text whose lower case is longer", "html",
         "<p>\u0130</p><SCRIPT>a()</Script><div></div>", "<p>\u0130</p>\n<SCRIPT>\n  a()\n</Script>\n<div></div>"},
        {"unterminated comment", "html", "<div><!-- open", nullptr},
        {"unterminated comment when partial", "html", "<div><!-- open", "<div>\n  <!-- open", true},
        {"unterminated script body", "html", "<script>a()", nullptr},
        {"unterminated tag", "html", "<div class=\"x>", nullptr},
        {"only whitespace", "html", "  \n ", nullptr},
    });
}

TEST(CodeFormatTest, PrettyGivesOnlyAChange) {
    // Already formatted text gives nothing, so a caller can take a value to mean that the text
    // really changed. No formatter for the language, as with rust below, gives the same answer.
    EXPECT_EQ(CodeFormat::pretty(QStringLiteral("a {\n  b:c\n}\n"), QStringLiteral("css")), std::nullopt);
    EXPECT_EQ(CodeFormat::pretty(QStringLiteral("a{b:c}"), QStringLiteral("css")), QStringLiteral("a {\n  b:c\n}"));
    EXPECT_EQ(CodeFormat::pretty(QStringLiteral("x"), QStringLiteral("rust")), std::nullopt);
}

TEST(CodeFormatTest, InWorkerGivesTheSameAnswers) {
    EXPECT_EQ(test::await(CodeFormat::formatInWorker(QStringLiteral("a{b:c}"), QStringLiteral("css"))),
              QStringLiteral("a {\n  b:c\n}"));
    // A refusal has to come back from the worker as an empty optional, not as an exception or an
    // empty text.
    EXPECT_EQ(test::await(CodeFormat::formatInWorker(QStringLiteral("a);"), QStringLiteral("javascript"))), std::nullopt);
}

// Two limits apply: a line longer than 1000 characters, or a mean above 200. The mean is the whole
// length, line feeds included, divided by the number of line feeds plus one. So 399 characters and
// a feed give 400 / 2 = 200.0, which is not enough, and 400 characters and a feed give 401 / 2 =
// 200.5, which is.
TEST(CodeFormatTest, LooksMinified) {
    const QString longLine(1001, QLatin1Char('x'));
    // Two lines of exactly 1000 don't trip the line limit; with the short line between them, 2003
    // characters over 3 lines trip the mean instead.
    const QString longestAllowed(1000, QLatin1Char('x'));
    struct {
        QString text;
        bool minified;
    } cases[] = {
        {QString(), false},
        {longLine, true},
        {longestAllowed + QLatin1Char('\n') + QStringLiteral("a\n") + longestAllowed, true},  // mean ~667
        {QString(201, QLatin1Char('a')), true},                                                 // mean 201 over one line
        {QString(200, QLatin1Char('a')), false},
        {QString(399, QLatin1Char('a')) + QLatin1Char('\n'), false},                            // 400 / 2 = 200.0
        {QString(400, QLatin1Char('a')) + QLatin1Char('\n'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeFormat::looksMinified(c.text), c.minified) << c.text.size();
}

} // namespace

namespace {

// Reduces a text to the characters a formatter must not touch, so that input and output can be
// compared whatever the layout.
QString withoutSpace(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

} // namespace

// Files come from anywhere (received, downloaded, opened from a share), and a few bytes repeated
// nest as deep as their length: no language's formatter may recurse once per level. A deep
// text is formatted or refused, never a crash, and what is formatted moves only whitespace; the
// same shape at a depth people write still formats.
TEST(CodeFormatTest, NestingOfAnyDepth) {
    // The text is open repeated depth times, then middle, then close repeated as often; "[", "1",
    // "]" at depth 3 is [[[1]]].
    struct Deep {
        const char* name;
        const char* language;
        QByteArray open, close, middle;
    };
    const Deep shapes[] = {
        {"json arrays", "json", "[", "]", "1"},
        {"json objects", "json", "{\"a\":", "}", "1"},
        {"xml elements", "xml", "<a>", "</a>", "x"},
        {"html elements", "html", "<div>", "</div>", "x"},
        {"css blocks", "css", "a{", "}", "b:c"},
        {"scss blocks", "scss", "a{", "}", "b:c"},
        {"script blocks", "javascript", "{", "}", "x"},
        {"script blocks on lines", "javascript", "{\n", "}\n", "x"},
        {"script calls", "typescript", "f(", ")", "x"},
        {"template literals", "javascript", "`${", "}`", "x"},
        {"template literals in blocks", "javascript", "{`${", "}`}", "x"},
    };
    for (const Deep& shape : shapes) {
        // Depth 3 proves that the shape itself is supported. Without it, a formatter that refused
        // the shape outright would pass the deep run unnoticed.
        for (const int depth : {3, test::kHostileDepth}) {
            const QString text = QString::fromUtf8(test::nestedText(shape.open, shape.close, depth, shape.middle));
            // Partial mode is run too, since it accepts text that strict mode refuses and must
            // stand the same depth.
            for (const bool partial : {false, true}) {
                const std::optional<QString> formatted =
                    CodeFormat::format(text, QString::fromLatin1(shape.language), partial);
                // At the hostile depth a refusal is a valid answer, so a result is demanded only
                // at depth 3 and in strict mode.
                if (depth == 3 && !partial)
                    EXPECT_TRUE(formatted) << shape.name << " at a depth people write";
                // Catches brackets lost, doubled or reordered, which a bare check for a result
                // would let through.
                if (formatted)
                    EXPECT_EQ(withoutSpace(*formatted), withoutSpace(text)) << shape.name << " at depth " << depth;
            }
        }
    }
}
