/*
 * Loads an editor and a symbol key row into one QML scene and checks that keys pressed on the row
 * change the editor's text. The root item's aliases and small functions carry data both ways: the
 * test selects and undoes through them and reads text and cursor back. The steps share one editor
 * and run in order, so the text left by one key is where the next one starts.
 */
#include "app/presentation/code/code_text_edit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace parvolan;

namespace {

// The scene is 2400 wide so that the row has room for its keys. A list view makes delegates only
// for its visible part and its cache, so a narrow scene could leave keys out of the check.
const QByteArray kScene = R"(
import QtQuick
import Parvolan.Code

Item {
    width: 2400
    height: 200
    property alias text: editor.text
    property alias row: row
    function select(start, end) { editor.select(start, end) }
    function cursor() { return editor.cursorPosition }
    function undo() { editor.undo() }
    TextEdit { id: editor; y: 60; width: 400; height: 100; text: "if x return" }
    CodeSymbolRow { id: row; target: editor; width: parent.width }
}
)";

// The symbol keys: their order, and each key typing over the selection of the editor.
TEST(CodeSymbolRowTest, KeysTypeTheirCharacterOverTheSelectionAndTabGoesToThePage) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("qrc:/code_symbol_row_test.qml")));
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    auto* row = scene->property("row").value<QQuickItem*>();
    ASSERT_TRUE(row);

    // The keys as laid out, left to right.
    for (QQuickItem* item : row->childItems())
        if (item->inherits("QQuickListView"))
            QMetaObject::invokeMethod(item, "forceLayout");
    QList<QQuickItem*> buttons;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        // Matching the class name at run time also accepts derived buttons and needs no private Qt
        // Quick header.
        if (item->inherits("QQuickAbstractButton"))
            buttons.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(row);
    // The order of child items need not be the order on screen, so the buttons are sorted by x.
    // That value is relative to the parent, so it compares well only among buttons of one parent.
    std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    QStringList keys;
    for (QQuickItem* button : buttons) {
        keys.append(button->property("text").toString());
        EXPECT_EQ(button->property("focusPolicy").toInt(), int(Qt::NoFocus)) << "a key would take the editor's focus";
    }
    EXPECT_EQ(keys.join(QLatin1Char(' ')), QStringLiteral("Tab { } ( ) [ ] < > ; : \" ' = / \\ | & ! ? _ - + * # $ % ` @"));

    const auto press = [&](const QString& key) {
        QMetaObject::invokeMethod(row, "press", Q_ARG(QString, key));
    };
    // Over a selection: the selection goes, the cursor stands after the character.
    QMetaObject::invokeMethod(scene.get(), "select", Q_ARG(QVariant, 3), Q_ARG(QVariant, 4));
    // Range 3 to 4 of "if x return" is the x. The bracket takes its place and the cursor lands at
    // 3 + 1 = 4.
    press(QStringLiteral("("));
    EXPECT_EQ(scene->property("text").toString(), QStringLiteral("if ( return"));
    QVariant cursor;
    QMetaObject::invokeMethod(scene.get(), "cursor", Q_RETURN_ARG(QVariant, cursor));
    EXPECT_EQ(cursor.toInt(), 4);
    // At the cursor, with nothing selected.
    press(QStringLiteral("\\"));
    EXPECT_EQ(scene->property("text").toString(), QStringLiteral("if (\\ return"));
    // Each key is one step back.
    QMetaObject::invokeMethod(scene.get(), "undo");
    QMetaObject::invokeMethod(scene.get(), "undo");
    EXPECT_EQ(scene->property("text").toString(), QStringLiteral("if x return"));

    // Tab types nothing itself: the page knows the file's indentation.
    QSignalSpy tabs(row, SIGNAL(tabPressed()));
    // The spy is connected before the press. The signal must come exactly once, and the text must
    // stay as the two undo steps left it.
    press(QStringLiteral("Tab"));
    EXPECT_EQ(tabs.size(), 1);
    EXPECT_EQ(scene->property("text").toString(), QStringLiteral("if x return"));
}

} // namespace
