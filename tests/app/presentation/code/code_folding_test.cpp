/*
 * Checks folding on real Qt Quick text items: which lines stay visible, how folds follow edits and
 * undo, what a tab does to text and selection, and what is painted. The fixture gives the one
 * document of a TextEdit to both the editing helper and the folding object, so an edit made
 * through the first is seen by the second. After an edit a test calls settle() before it reads the
 * fold state again. Most checks read the visible flag of the document's blocks, while the last
 * test compares pictures grabbed from a window.
 */
#include "app/presentation/code/code_folding.h"
#include "app/presentation/code/code_text_edit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

// A script of two functions, the first with a nested block.
const char* const kScript = "function a() {\n"   // 0
                            "  if (x) {\n"       // 1
                            "    y();\n"         // 2
                            "  }\n"              // 3
                            "}\n"                // 4
                            "function b() {\n"   // 5
                            "  z();\n"           // 6
                            "}";                 // 7

// An editor's text item with folding and the editing helper over its document.
class CodeFoldingTest : public ::testing::Test {
protected:
    // Can be called again in the same test: reset() destroys the former item, and both helpers are
    // then given the new item's document. It returns void because ASSERT_TRUE leaves the function
    // without a value.
    void open(const QString& text, const QString& language) {
        QQmlComponent component(&engine);
        // The C++ class behind TextEdit is private to Qt Quick, so the item is made from QML and
        // reached by property and method names.
        component.setData("import QtQuick\nTextEdit { width: 400; height: 300 }", QUrl());
        view.reset(component.create());
        ASSERT_TRUE(view) << component.errorString().toStdString();
        view->setProperty("text", text);
        auto* document = view->property("textDocument").value<QQuickTextDocument*>();
        edit.setDocument(document);
        folding.setLanguage(language);
        folding.setDocument(document);
    }
    QTextDocument* document() { return folding.textDocument(); }
    QString text() { return document()->toPlainText(); }
    // The line numbers shown, as "0,4,5,..".
    std::string visible() {
        std::string out;
        // Each line of plain text is one block, so the block number is the line counted from zero.
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            if (block.isVisible())
                out += (out.empty() ? "" : ",") + std::to_string(block.blockNumber());
        return out;
    }
    // Looked up in the text as it is now, so a position kept from before an edit further up no
    // longer fits.
    int lineStart(int line) { return document()->findBlockByNumber(line).position(); }
    void undo() { QMetaObject::invokeMethod(view.get(), "undo"); }
    // What the editor does after an edit, once its event is over.
    void settle() { folding.refresh(); }

    // Members are destroyed from the last to the first: the folding and the edit helper go before
    // the item whose document they use, and the item goes before the engine that made it.
    QQmlEngine engine;
    std::unique_ptr<QObject> view;
    CodeTextEdit edit;
    CodeFolding folding;
};

TEST_F(CodeFoldingTest, AFoldHidesItsBlockAndAnInnerFoldOutlivesItsOuterOne) {
    open(QString::fromUtf8(kScript), QStringLiteral("javascript"));
    EXPECT_TRUE(folding.canFold(0));
    EXPECT_TRUE(folding.canFold(1));
    EXPECT_FALSE(folding.canFold(2));
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7");

    folding.fold(1);
    EXPECT_EQ(visible(), "0,1,3,4,5,6,7");
    folding.fold(0);
    EXPECT_TRUE(folding.isFolded(0));
    // The fold at 1 is now hidden inside the one at 0 but keeps its own state, which the toggle
    // below brings to light.
    EXPECT_EQ(visible(), "0,4,5,6,7");
    // A line with no block to fold stays as it is.
    folding.fold(2);
    EXPECT_FALSE(folding.isFolded(2));

    folding.toggle(0);
    EXPECT_FALSE(folding.isFolded(0));
    EXPECT_TRUE(folding.isFolded(1));
    EXPECT_EQ(visible(), "0,1,3,4,5,6,7");
    folding.unfold(1);
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7");
}

TEST_F(CodeFoldingTest, GoingToAHiddenLineOpensEveryFoldOverIt) {
    open(QString::fromUtf8(kScript), QStringLiteral("javascript"));
    folding.fold(1);
    folding.fold(0);
    folding.fold(5);

    EXPECT_EQ(folding.revealLine(2), 2);
    EXPECT_EQ(visible(), "0,1,2,3,4,5,7");
    EXPECT_FALSE(folding.isFolded(0));
    EXPECT_FALSE(folding.isFolded(1));
    // A fold elsewhere stays, and a line already in view opens nothing.
    EXPECT_TRUE(folding.isFolded(5));
    EXPECT_EQ(folding.revealLine(4), 0);
    EXPECT_EQ(folding.revealPosition(lineStart(6) + 2), 1);
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7");
}

TEST_F(CodeFoldingTest, AFoldMovesWithItsLineAndOpensWhenItsBlockIsGone) {
    open(QString::fromUtf8(kScript), QStringLiteral("javascript"));
    folding.fold(5);

    // Lines added above: the fold is on the same function, two lines down.
    edit.replace(0, 0, QStringLiteral("// one\n// two\n"));
    settle();
    EXPECT_TRUE(folding.isFolded(7));
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7,9");

    // Typing inside the hidden line keeps it folded; undo puts the text back, still folded.
    const QString before = text();
    // Equal start and end remove nothing, so this only inserts, just after the two spaces of
    // indentation.
    edit.replace(lineStart(8) + 2, lineStart(8) + 2, QStringLiteral("w();"));
    settle();
    EXPECT_TRUE(folding.isFolded(7));
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7,9");
    undo();
    settle();
    EXPECT_EQ(text(), before);
    EXPECT_TRUE(folding.isFolded(7));

    // Its closing brace deleted, the block is gone and its lines show; undo brings the brace
    // back but does not hide what the user has seen open.
    edit.replace(lineStart(9), lineStart(9) + 1, QString());
    settle();
    EXPECT_FALSE(folding.isFolded(7));
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7,8,9");
    undo();
    settle();
    EXPECT_EQ(text(), before);
    EXPECT_TRUE(folding.canFold(7));
    EXPECT_FALSE(folding.isFolded(7));
    EXPECT_EQ(visible(), "0,1,2,3,4,5,6,7,8,9");
}

TEST_F(CodeFoldingTest, AnIndentedLanguageFoldsByIndentation) {
    open(QStringLiteral("def f():\n    a = 1\n\n    return a\n\nprint(f())"), QStringLiteral("python"));
    folding.fold(0);
    EXPECT_EQ(visible(), "0,4,5");
    // An empty span on the header of a fold already counts as touching it, while a span wholly
    // below the block does not.
    EXPECT_TRUE(folding.anyFolded(lineStart(0), lineStart(0)));
    EXPECT_FALSE(folding.anyFolded(lineStart(4), lineStart(5)));
    // Outdenting the body ends the block: the fold opens.
    edit.replace(lineStart(1), lineStart(1) + 4, QString());
    // The position is looked up again here, so it allows for the four characters the first edit
    // took away.
    edit.replace(lineStart(3), lineStart(3) + 4, QString());
    settle();
    EXPECT_FALSE(folding.isFolded(0));
    EXPECT_EQ(visible(), "0,1,2,3,4,5");
}

// Positions are character offsets: start and end are the selection before the edit, afterStart and
// afterEnd the one the helper returns for the changed text. Equal values mean a cursor.
struct TabCase {
    const char* name;
    const char* text;
    int start;
    int end;
    bool useTabs;
    const char* after;
    int afterStart;
    int afterEnd;
};

// A selection within one line is where the two modes part: with tabs it is replaced by a tab, with
// spaces the whole line is indented and the selection grows to cover it. Over several lines both
// modes indent, and the returned selection runs from the start of the first line to the end of the
// last one indented. The indent size is 2 throughout, so a cursor at 1 in "ab" ends at 3 in "a
// b".
TEST_F(CodeFoldingTest, TabTypesOrIndentsByTheFilesIndentation) {
    const TabCase cases[] = {
        {"a tab at the cursor", "ab", 1, 1, true, "a\tb", 2, 2},
        {"spaces at the cursor", "ab", 1, 1, false, "a  b", 3, 3},
        {"a tab over a selection in one line", "abcd", 1, 3, true, "a\td", 2, 2},
        {"spaces before the one selected line", "abcd", 1, 3, false, "  abcd", 0, 6},
        {"a tab before every non-empty selected line", "a\n\nb\nc", 1, 5, true, "\ta\n\n\tb\nc", 0, 6},
        {"a selection ending at a line's start leaves that line", "a\nb\nc", 0, 4, true, "\ta\n\tb\nc", 0, 5},
        {"spaces before every selected line", "a\nb", 0, 3, false, "  a\n  b", 0, 7},
    };
    for (const TabCase& c : cases) {
        open(QString::fromUtf8(c.text), QStringLiteral("plaintext"));
        const QVariantMap after = edit.tab(c.start, c.end, c.useTabs, 2, false).toMap();
        EXPECT_EQ(text(), QString::fromUtf8(c.after)) << c.name;
        EXPECT_EQ(after.value(QStringLiteral("start")).toInt(), c.afterStart) << c.name;
        EXPECT_EQ(after.value(QStringLiteral("end")).toInt(), c.afterEnd) << c.name;
        // A single undo has to bring back the whole former text, so indenting several lines must
        // be one step on the undo stack.
        undo();
        EXPECT_EQ(text(), QString::fromUtf8(c.text)) << c.name << ": one undo step";
    }
}

TEST_F(CodeFoldingTest, TabOverAFoldedSelectionIndentsTheBlockWithSpacesAndKeepsItFolded) {
    const QString tabbed = QStringLiteral("func a() {\n\tb()\n\tc()\n}\nd()");
    open(tabbed, QStringLiteral("go"));
    folding.fold(0);
    ASSERT_EQ(visible(), "0,3,4");
    const int end = lineStart(3) + 1;
    ASSERT_TRUE(folding.anyFolded(0, end));

    // The last argument says that the selection touches a fold, and it outweighs the request for
    // tabs: each of the four lines gets four spaces, put before the tabs already there.
    const QVariantMap after = edit.tab(0, end, true, 4, folding.anyFolded(0, end)).toMap();
    EXPECT_EQ(text(), QStringLiteral("    func a() {\n    \tb()\n    \tc()\n    }\nd()"));
    // Four added spaces and the brace itself make 5, so the selection still ends just after the
    // brace.
    EXPECT_EQ(after.value(QStringLiteral("end")).toInt(), lineStart(3) + 5);
    settle();
    EXPECT_TRUE(folding.isFolded(0));
    EXPECT_EQ(visible(), "0,3,4");

    undo();
    settle();
    EXPECT_EQ(text(), tabbed);
    EXPECT_TRUE(folding.isFolded(0));
    EXPECT_EQ(visible(), "0,3,4");

    // The same lines unfolded take a tab each.
    folding.unfold(0);
    // The undo restored the text, so end is still right. No fold is touched now, and the request
    // for tabs is followed.
    edit.tab(0, end, true, 4, folding.anyFolded(0, end));
    EXPECT_EQ(text(), QStringLiteral("\tfunc a() {\n\t\tb()\n\t\tc()\n\t}\nd()"));
}

// What a text item draws of a folded text: the hidden lines take no room and are not drawn
// over the lines in view, and unfolding draws the text as it was.
TEST(CodeFoldingViewTest, AFoldedBlockIsDrawnWithoutItsHiddenLines) {
    // Qt Quick takes the graphics API only before the first window is made. The software renderer
    // needs no GPU, and the exact picture comparisons below rely on repeatable pixels.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Window { width: 300; height: 240; visible: true; color: \"white\"; property alias edit: edit\n"
                      "  TextEdit { id: edit; anchors.fill: parent; font.pixelSize: 16 } }",
                      QUrl());
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(scene.get());
    QObject* edit = scene->property("edit").value<QObject*>();
    edit->setProperty("text", QString::fromUtf8(kScript));
    CodeFolding folding;
    folding.setLanguage(QStringLiteral("javascript"));
    folding.setDocument(edit->property("textDocument").value<QQuickTextDocument*>());
    QTextDocument* document = folding.textDocument();
    // Cuts the strip of one line out of a grabbed picture, using the place the layout gives the
    // line at the time of the call. A strip must therefore be taken before the next fold or unfold
    // moves the lines. Layout units are used as image pixels.
    const auto lineBand = [&](const QImage& image, int line) {
        const QRectF box = document->documentLayout()->blockBoundingRect(document->findBlockByNumber(line));
        return image.copy(QRect(0, int(box.top()), image.width(), int(box.height())));
    };
    const QImage open = window->grabWindow();
    const QImage firstLine = lineBand(open, 0);
    const QImage closingLine = lineBand(open, 4);
    ASSERT_FALSE(firstLine.isNull());

    folding.fold(0);
    const QImage folded = window->grabWindow();
    EXPECT_EQ(lineBand(folded, 0), firstLine) << "a hidden line is drawn over the first";
    // The closing line moved up under the first.
    EXPECT_LT(document->documentLayout()->blockBoundingRect(document->findBlockByNumber(4)).top(), 2 * firstLine.height());
    // The earlier strip was cut at the old place, so this shows that the line moved without
    // changing its look.
    EXPECT_EQ(lineBand(folded, 4), closingLine);

    folding.unfold(0);
    EXPECT_EQ(window->grabWindow(), open);
}

} // namespace
