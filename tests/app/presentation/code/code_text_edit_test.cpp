#include "app/presentation/code/code_text_edit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

// A replaced match or a formatted text is one step back for the view's Undo, not two (a
// removal and an insertion), and the view shows the change.
TEST(CodeTextEditTest, AChangeIsOneUndoStepOfTheView) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextEdit { text: \"let a = 1\\nlet b = 2\" }", QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    CodeTextEdit edit;
    edit.setDocument(view->property("textDocument").value<QQuickTextDocument*>());

    edit.replace(4, 5, QStringLiteral("alpha"));
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("let alpha = 1\nlet b = 2"));
    // Past the end means the end.
    edit.replace(22, 900, QStringLiteral("20"));
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("let alpha = 1\nlet b = 20"));
    QMetaObject::invokeMethod(view.get(), "undo");
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("let alpha = 1\nlet b = 2"));
    QMetaObject::invokeMethod(view.get(), "undo");
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("let a = 1\nlet b = 2"));

    edit.replaceAll(QStringLiteral("done"));
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("done"));
    QMetaObject::invokeMethod(view.get(), "undo");
    EXPECT_EQ(view->property("text").toString(), QStringLiteral("let a = 1\nlet b = 2"));
}

// The menu's line changes reach the view as one undo step each, with the selection it should
// take after them.
TEST(CodeTextEditTest, ALineChangeIsOneUndoStepOfTheView) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nTextEdit { text: \"a = 1\\nb = 2\\nc = 3\" }", QUrl());
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    CodeTextEdit edit;
    edit.setDocument(view->property("textDocument").value<QQuickTextDocument*>());
    const auto text = [&] { return view->property("text").toString(); };

    const QVariantMap commented = edit.toggleComment(0, 9, QStringLiteral("python"), 4).toMap();
    EXPECT_EQ(text(), QStringLiteral("# a = 1\n# b = 2\nc = 3"));
    EXPECT_EQ(commented.value(QStringLiteral("start")).toInt(), 0);
    EXPECT_EQ(commented.value(QStringLiteral("end")).toInt(), 13);
    edit.indent(0, 13, false, 4);
    EXPECT_EQ(text(), QStringLiteral("    # a = 1\n    # b = 2\nc = 3"));
    edit.outdent(0, 0, 4);
    EXPECT_EQ(text(), QStringLiteral("# a = 1\n    # b = 2\nc = 3"));
    QMetaObject::invokeMethod(view.get(), "undo");
    QMetaObject::invokeMethod(view.get(), "undo");
    EXPECT_EQ(text(), QStringLiteral("# a = 1\n# b = 2\nc = 3"));
    QMetaObject::invokeMethod(view.get(), "undo");
    EXPECT_EQ(text(), QStringLiteral("a = 1\nb = 2\nc = 3"));
}

} // namespace
