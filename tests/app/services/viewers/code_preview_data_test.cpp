/*
 * Follows CodePreviewData from raw bytes to highlighted lines: decode() turns bytes into text,
 * build() splits, pretty-prints and highlights it, and loadNow() and load() do the whole way from
 * a file, the latter in a worker. The preview holds at most 400 lines and a limited read, so
 * several tests look at what happens at those cuts. Failures arrive as CodePreviewError with a
 * reason.
 */
#include "app/services/viewers/code_preview_data.h"

#include <QTemporaryDir>

#include "tests/support/test_env.h"

#include <gtest/gtest.h>


using namespace parvolan;

namespace {

// The flag truncated goes into build() and is also expected back unchanged in the result.
struct BuildCase {
    const char* name;
    const char* text;
    bool truncated;
    QStringList lines;
    int lineCount;
};

// A line feed ends a line rather than starting a new one, so "a\nb\n" is two lines, not three.
// When the text was cut, the last line may be incomplete and is dropped, unless it is the only
// one: an empty preview would show nothing at all.
TEST(CodePreviewDataTest, BuildsLines) {
    const BuildCase cases[] = {
        {"final line feed ends the last line", "a\nb\n", false, {"a", "b"}, 2},
        {"cut text drops its possibly cut last line", "a\nb", true, {"a"}, 1},
        {"a single cut line stays", "a", true, {"a"}, 1},
        {"whole text keeps a last line without feed", "a\nb", false, {"a", "b"}, 2},
        {"CRLF", "a\r\nb\r\n", false, {"a", "b"}, 2},
        {"classic CR", "a\rb\r", false, {"a", "b"}, 2},
        {"byte-order mark dropped, tabs as two spaces", "\xEF\xBB\xBF\tx\n", false, {"  x"}, 1},
        {"empty text has no lines", "", false, {}, 0},
        {"blank line kept", "a\n\nb\n", false, {"a", "", "b"}, 3},
    };
    for (const BuildCase& c : cases) {
        const CodePreviewData data = CodePreviewData::build(QString::fromUtf8(c.text), QStringLiteral("plaintext"), c.truncated);
        EXPECT_EQ(data.lines, c.lines) << c.name;
        EXPECT_EQ(data.lineCount, c.lineCount) << c.name;
        EXPECT_EQ(data.truncated, c.truncated) << c.name;
        EXPECT_FALSE(data.formatted) << c.name;
    }
}

TEST(CodePreviewDataTest, KeepsAtMost400LinesButCountsAll) {
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    const CodePreviewData data = CodePreviewData::build(text, QStringLiteral("plaintext"), false);
    EXPECT_EQ(data.lineCount, 2000);
    ASSERT_EQ(data.lines.size(), 400);
    EXPECT_EQ(data.lines.last(), QStringLiteral("line 399"));
}

TEST(CodePreviewDataTest, PrettyPrintsOnlyMinifiedText) {
    // The 1000 blanks make one line of 23 + 1000 + 4 = 1027 characters, enough to count as
    // minified. They vanish in formatting, which keeps the expected lines short.
    const QString minified = QStringLiteral("function f(){return 1;}") + QString(1000, QLatin1Char(' ')) + QStringLiteral("g();");
    const CodePreviewData data = CodePreviewData::build(minified, QStringLiteral("javascript"), false);
    EXPECT_TRUE(data.formatted);
    EXPECT_EQ(data.lines, (QStringList{"function f() {", "  return 1;", "}", "g();"}));

    // The same function without the padding is short enough to be read as it is, so its layout is
    // left to its writer.
    const CodePreviewData readable = CodePreviewData::build(QStringLiteral("function f(){return 1;}\n"),
                                                            QStringLiteral("javascript"), false);
    EXPECT_FALSE(readable.formatted);
    EXPECT_EQ(readable.lines, QStringList{"function f(){return 1;}"});

    // A language without a formatter shows minified text as it is.
    const CodePreviewData rust = CodePreviewData::build(minified, QStringLiteral("rust"), false);
    EXPECT_FALSE(rust.formatted);
    EXPECT_EQ(rust.lines.size(), 1);
}

// Runs as "piece:style" per line, so a run cut at the wrong line boundary shows.
QStringList runsOf(const CodePreviewData& data) {
    QStringList out;
    for (qsizetype i = 0; i < data.lines.size(); ++i) {
        QStringList line;
        const QList<qint32>& runs = data.runs.at(i);
        // The bound r + 2 keeps the loop from reading past a list that ends within a triple.
        for (qsizetype r = 0; r + 2 < runs.size(); r += 3)
            line << data.lines.at(i).mid(runs[r], runs[r + 1] - runs[r]) + QLatin1Char(':') + data.styles.at(runs[r + 2]);
        out << line.join(QLatin1Char(' '));
    }
    return out;
}

TEST(CodePreviewDataTest, HighlightsShownLinesWithStylesInOrderOfFirstUse) {
    // A comment open across lines stays a comment on the next; two touching strings are one
    // run, and a style met twice is one entry.
    const CodePreviewData data = CodePreviewData::build(
        QStringLiteral("/* a\nb */ return typeof x;\n\tvar s = 'q'; // c\nf('a''b')\n"), QStringLiteral("javascript"), false);
    EXPECT_EQ(runsOf(data), (QStringList{"/* a:comment", "b */:comment return:keyword typeof:keyword",
                                         "var:keyword =:operator 'q':string // c:comment", "f:title.function 'a''b':string"}));
    EXPECT_EQ(data.styles, (QStringList{"comment", "keyword", "operator", "string", "title.function"}));
    EXPECT_EQ(data.runs.at(1), (QList<qint32>{0, 4, 0, 5, 11, 1, 12, 18, 1}));

    // An unknown language is no error. The one line still has its entry in runs, but an empty one,
    // so the two lists stay in step.
    for (const char* language : {"plaintext", "no-such-language"}) {
        const CodePreviewData plain = CodePreviewData::build(QStringLiteral("int x;\n"), QString::fromLatin1(language), false);
        EXPECT_EQ(plain.runs, QList<QList<qint32>>{{}}) << language;
        EXPECT_TRUE(plain.styles.isEmpty()) << language;
    }
}

// Lengths are spelled out because the literals contain NUL bytes, at which a plain conversion
// would stop.
TEST(CodePreviewDataTest, DecodesUtf16ByItsMarkOnly) {
    const QByteArray le = QByteArray("\xFF\xFE", 2) + QByteArray("h\0i\0\n\0", 6);
    const QByteArray be = QByteArray("\xFE\xFF", 2) + QByteArray("\0h\0i", 4) + QByteArray("\0", 1); // odd byte ignored
    EXPECT_EQ(CodePreviewData::decode(le), QStringLiteral("hi\n"));
    EXPECT_EQ(CodePreviewData::decode(be), QStringLiteral("hi"));
    // Without a mark the bytes are read as UTF-8, where a bad byte becomes U+FFFD instead of
    // failing the whole text.
    EXPECT_EQ(CodePreviewData::decode(QByteArray("caf\xC3\xA9 \xFF")), QStringLiteral("café \uFFFD"));

    // A NUL character is what makes a text binary. UTF-16 without its mark is read as bytes and is
    // full of them; with the mark, the second sample still decodes to a U+0000 after the "h".
    const QByteArray binary[] = {QByteArray("h\0i\0", 4),                               // UTF-16 without a mark
                                 QByteArray("\xFF\xFE", 2) + QByteArray("h\0\0\0", 4)}; // U+0000 in UTF-16
    for (const QByteArray& bytes : binary) {
        try {
            CodePreviewData::decode(bytes);
            ADD_FAILURE() << bytes.toHex().toStdString();
        } catch (const CodePreviewError& e) {
            EXPECT_EQ(e.reason(), CodePreviewError::Reason::binary);
        }
    }
}

class CodePreviewLoadTest : public ::testing::Test {
protected:
    // Returns the path for use in the same expression. The QFile closes when the function ends, so
    // the bytes are on disk before a caller loads them. EXPECT is used since ASSERT can't stand in
    // a function that returns a value.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(CodePreviewLoadTest, ReadsTheFirst64KiBOfALargeMinifiedScript) {
    // About 1 MB of one-line script: statements, strings and nested blocks.
    QByteArray script;
    // The loop runs until the size is reached, not for a fixed number of functions, which keeps
    // the script well past the read limit.
    for (int i = 0; script.size() < 1'000'000; ++i)
        script += QStringLiteral("function f%1(a){if(a){return \"s%1\";}var o={k:[1,2]};}").arg(i).toUtf8();
    const QString path = write(QStringLiteral("app.min.js"), script);
    const CodePreviewData data = CodePreviewData::loadNow(path);
    EXPECT_EQ(data.language, QStringLiteral("javascript"));
    EXPECT_TRUE(data.truncated);
    // The read can stop in the middle of a function, so the formatter has to accept brackets left
    // open.
    EXPECT_TRUE(data.formatted);
    EXPECT_EQ(data.lines.size(), 400);
    EXPECT_EQ(data.lines.first(), QStringLiteral("function f0(a) {"));
    EXPECT_EQ(data.lines.at(1), QStringLiteral("  if(a) {"));
    // The source is a single line, so a count above 400 can only come from the formatted text.
    EXPECT_GT(data.lineCount, 400);
}

TEST_F(CodePreviewLoadTest, CutMultiByteCharacterLeavesNoReplacementMark) {
    // "é" is two bytes; the read limit falls between them.
    QByteArray text(CodePreviewData::kMaxReadBytes - 1, 'a');
    text += "\xC3\xA9tail";
    const CodePreviewData data = CodePreviewData::loadNow(write(QStringLiteral("notes.txt"), text));
    EXPECT_TRUE(data.truncated);
    EXPECT_EQ(data.language, QStringLiteral("plaintext"));
    ASSERT_EQ(data.lines.size(), 1);
    EXPECT_EQ(data.lines.first(), QString(CodePreviewData::kMaxReadBytes - 1, QLatin1Char('a')));
}

TEST_F(CodePreviewLoadTest, FailuresReachTheCaller) {
    const QByteArray utf16NoMark("x\0y\0", 4);
    const struct {
        QString path;
        CodePreviewError::Reason reason;
    } cases[] = {
        {m_dir.filePath(QStringLiteral("missing.js")), CodePreviewError::Reason::unreadable},
        {m_dir.path(), CodePreviewError::Reason::unreadable},
        {write(QStringLiteral("wide.txt"), utf16NoMark), CodePreviewError::Reason::binary},
    };
    for (const auto& c : cases) {
        try {
            CodePreviewData::loadNow(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const CodePreviewError& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.path.toStdString();
        }
    }
}

TEST_F(CodePreviewLoadTest, LoadRunsInAWorkerAndCarriesFailures) {
    const QString path = write(QStringLiteral("a.css"), "a{b:c}\n");
    const CodePreviewData data = test::await(CodePreviewData::load(path));
    EXPECT_EQ(data.language, QStringLiteral("css"));
    EXPECT_EQ(data.lines, QStringList{"a{b:c}"});
    // The exception is raised in the worker and must come out of await with its type intact.
    EXPECT_THROW(test::await(CodePreviewData::load(m_dir.filePath(QStringLiteral("none")))), CodePreviewError);
}

} // namespace
