/*
 * Checks CodeFileText in two ways: build() on text already in memory, and loadNow() on files
 * written to a temporary folder. The build cases fix how line breaks, tabs and a cut last line
 * turn into lines. The load cases cover a large one-line script that must come out whole and
 * pretty-printed, and files that must fail with a CodePreviewError carrying the right reason.
 */
#include "app/services/viewers/code_file_text.h"

#include "app/services/viewers/code_preview_data.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Goes through lineCount() and line(i) rather than stored data, so a count that disagrees with the
// lines shows up as a list mismatch.
QStringList linesOf(const CodeFileText& text) {
    QStringList out;
    for (int i = 0; i < text.lineCount(); ++i)
        out << text.line(i).toString();
    return out;
}

TEST(CodeFileTextTest, SplitsTheWholeTextIntoLines) {
    const struct {
        const char* name;
        const char* text;
        bool truncated;
        QStringList lines;
    } cases[] = {
        {"final line feed ends the last line", "a\nb\n", false, {"a", "b"}},
        {"last line without feed", "a\nb", false, {"a", "b"}},
        {"cut text drops its possibly cut last line", "a\nb", true, {"a"}},
        {"a single cut line stays", "a", true, {"a"}},
        {"empty lines kept", "\n\nx\n", false, {"", "", "x"}},
        {"empty text has no lines", "", false, {}},
        {"CRLF, CR, tabs and the byte-order mark", "\xEF\xBB\xBF\tx\r\ny\rz", false, {"  x", "y", "z"}},
    };
    for (const auto& c : cases) {
        const CodeFileText text = CodeFileText::build(QString::fromUtf8(c.text), QStringLiteral("plaintext"), c.truncated);
        EXPECT_EQ(linesOf(text), c.lines) << c.name;
        EXPECT_FALSE(text.formatted) << c.name;
    }
}

TEST(CodeFileTextTest, ReadsAMinifiedFileWholeAndPrettyPrintsIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.min.js"));
    QByteArray script;
    // Both %1 marks take the same number, so i = 7 gives "function f7(a,b){return a*7+b};". At 31
    // to 37 bytes apiece, some 8,100 functions fit on the single line, so one output line per
    // function already passes 5,000.
    for (int i = 0; script.size() < 300'000; ++i)
        script += QStringLiteral("function f%1(a,b){return a*%1+b};").arg(i).toUtf8();
    // Cut short in the middle of a function, as a broken bundle is.
    script += "var last=1;function g(a){return a";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();

    const CodeFileText text = CodeFileText::loadNow(path);
    EXPECT_EQ(text.language, QStringLiteral("javascript"));
    EXPECT_TRUE(text.formatted);
    EXPECT_FALSE(text.truncated);
    // Far more than the preview's 400 lines, and the very end of the file is there.
    EXPECT_GT(text.lineCount(), 5'000);
    QString tail;
    for (int i = std::max(0, text.lineCount() - 6); i < text.lineCount(); ++i)
        tail += text.line(i).toString() + QLatin1Char('\n');
    EXPECT_TRUE(tail.contains(QStringLiteral("var last")) && tail.contains(QStringLiteral("return a"))) << tail.toStdString();
}

TEST(CodeFileTextTest, BinaryAndMissingFilesFail) {
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("x.js"));
    QFile file(binary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because the bytes contain a NUL, which would otherwise end the array
    // after "var a;". Ten bytes are six characters, three control bytes and the literal's own
    // terminator.
    file.write(QByteArray("var a;\0\1\2", 10));
    file.close();
    const struct {
        QString path;
        CodePreviewError::Reason reason;
    } cases[] = {{binary, CodePreviewError::Reason::binary},
                 {dir.filePath(QStringLiteral("gone.js")), CodePreviewError::Reason::unreadable},
                 {dir.path(), CodePreviewError::Reason::unreadable}};
    for (const auto& c : cases) {
        try {
            // Must throw; coming back normally reaches ADD_FAILURE.
            CodeFileText::loadNow(c.path);
            ADD_FAILURE() << c.path.toStdString();
        } catch (const CodePreviewError& error) {
            EXPECT_EQ(error.reason(), c.reason) << c.path.toStdString();
        }
    }
}

} // namespace
