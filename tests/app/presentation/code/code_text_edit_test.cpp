#include "app/presentation/code/code_text_edit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

// A QML text view with its document under a CodeTextEdit.
class CodeTextEditTest : public ::testing::Test {
protected:
    void show(const QString& text) {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nTextEdit {}", QUrl());
        m_view.reset(component.create());
        ASSERT_TRUE(m_view) << component.errorString().toStdString();
        m_view->setProperty("text", text);
        edit.setDocument(m_view->property("textDocument").value<QQuickTextDocument*>());
    }
    QString text() const { return m_view->property("text").toString(); }
    void undo() { QMetaObject::invokeMethod(m_view.get(), "undo"); }

    CodeTextEdit edit;

private:
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_view;
};

// A replaced match or a formatted text is one step back for the view's Undo, not two (a
// removal and an insertion), and the view shows the change.
TEST_F(CodeTextEditTest, AChangeIsOneUndoStepOfTheView) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("let a = 1\nlet b = 2")));

    edit.replace(4, 5, QStringLiteral("alpha"));
    EXPECT_EQ(text(), QStringLiteral("let alpha = 1\nlet b = 2"));
    // Past the end means the end.
    edit.replace(22, 900, QStringLiteral("20"));
    EXPECT_EQ(text(), QStringLiteral("let alpha = 1\nlet b = 20"));
    undo();
    EXPECT_EQ(text(), QStringLiteral("let alpha = 1\nlet b = 2"));
    undo();
    EXPECT_EQ(text(), QStringLiteral("let a = 1\nlet b = 2"));

    edit.replaceAll(QStringLiteral("done"));
    EXPECT_EQ(text(), QStringLiteral("done"));
    undo();
    EXPECT_EQ(text(), QStringLiteral("let a = 1\nlet b = 2"));
}

// The menu's line changes reach the view as one undo step each, with the selection it should
// take after them.
TEST_F(CodeTextEditTest, ALineChangeIsOneUndoStepOfTheView) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("a = 1\nb = 2\nc = 3")));

    const QVariantMap commented = edit.toggleComment(0, 9, QStringLiteral("python"), 4).toMap();
    EXPECT_EQ(text(), QStringLiteral("# a = 1\n# b = 2\nc = 3"));
    EXPECT_EQ(commented.value(QStringLiteral("start")).toInt(), 0);
    EXPECT_EQ(commented.value(QStringLiteral("end")).toInt(), 13);
    edit.indent(0, 13, false, 4);
    EXPECT_EQ(text(), QStringLiteral("    # a = 1\n    # b = 2\nc = 3"));
    edit.outdent(0, 0, 4);
    EXPECT_EQ(text(), QStringLiteral("# a = 1\n    # b = 2\nc = 3"));
    undo();
    undo();
    EXPECT_EQ(text(), QStringLiteral("# a = 1\n# b = 2\nc = 3"));
    undo();
    EXPECT_EQ(text(), QStringLiteral("a = 1\nb = 2\nc = 3"));
}

} // namespace
