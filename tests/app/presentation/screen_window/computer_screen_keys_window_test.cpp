// Another computer's page in a window on the offscreen platform, with its typing field in focus as
// "Keyboard" leaves it: the field keeps the characters and Backspace it types itself, and Enter,
// Esc, Tab, the arrows and Ctrl shortcuts are still the page's keys for the other computer.

#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

const QByteArray kComputerPage = R"(
import QtQuick
import Parvolan.Screen
VelkComputerScreenPage { width: 900; height: 600; device: "dev-1"; name: "Desk" }
)";

class ComputerScreenKeysWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qml.start();
        window.resize(900, 600);
        QQmlComponent component(&engine);
        component.setData(kComputerPage, QUrl(QStringLiteral("qrc:/computer_screen_keys_window_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        auto* root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        typing = findItem(root, QStringLiteral("computerTyping"));
        ASSERT_NE(typing, nullptr);
        typing->forceActiveFocus();
        ASSERT_TRUE(typing->hasActiveFocus());
    }
    void TearDown() override {
        made.reset();
        drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // Whether anything in the window took the key down.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(&window, &event);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(&window, &release);
        return event.isAccepted();
    }

    QtWarningCapture qml;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> made;
    QQuickItem* typing = nullptr;
};

} // namespace

TEST_F(ComputerScreenKeysWindowTest, WithTheFieldInFocusEveryKeyButTypingStillReachesThePage) {
    const QString sentinel = typing->property("text").toString();
    QSignalSpy edited(typing, SIGNAL(textEdited()));
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    const Case keys[] = {
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")},
        {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")},
        {Qt::Key_Up, Qt::NoModifier, {}},
        {Qt::Key_Down, Qt::NoModifier, {}},
        {Qt::Key_Left, Qt::NoModifier, {}},
        {Qt::Key_Home, Qt::NoModifier, {}},
        {Qt::Key_Delete, Qt::NoModifier, {}},
        {Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17")},
        {Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a")},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")},
        {Qt::Key_Tab, Qt::ControlModifier, QStringLiteral("\t")},
    };
    for (const Case& c : keys) {
        EXPECT_TRUE(press(c.key, c.modifiers, c.text)) << "key " << std::hex << c.key;
        // The field neither moved its cursor nor changed: the page had the key before it.
        EXPECT_EQ(typing->property("cursorPosition").toInt(), sentinel.size()) << "key " << std::hex << c.key;
        EXPECT_EQ(typing->property("text").toString(), sentinel);
        EXPECT_TRUE(typing->hasActiveFocus()) << "key " << std::hex << c.key;
    }
    EXPECT_EQ(edited.count(), 0);

    // A character and Backspace are the field's, so an input method composes in it.
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    press(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    EXPECT_EQ(edited.count(), 2);
    EXPECT_EQ(typing->property("text").toString(), sentinel);
}

// A page too low for its rails lets them scroll, each group kept 12 pixels from the rail's ends,
// where a fixed rail would cut off its first and last buttons; a page tall enough keeps them
// still and centred.
TEST_F(ComputerScreenKeysWindowTest, RailsScrollWhereThePageIsTooLowForThem) {
    auto* root = qobject_cast<QQuickItem*>(made.get());
    for (const char* name : {"screenLeftRail", "screenRightRail"}) {
        QQuickItem* rail = findItem(root, QString::fromLatin1(name));
        ASSERT_NE(rail, nullptr) << name;
        const QQuickItem* content = rail->property("contentItem").value<QQuickItem*>()->childItems().value(0);
        ASSERT_NE(content, nullptr) << name;
        ASSERT_EQ(content->childItems().size(), 1) << name;
        const QQuickItem* groups = content->childItems().first();

        root->setHeight(600);
        drainEvents();
        EXPECT_FALSE(rail->property("interactive").toBool()) << name;
        EXPECT_NEAR(groups->y(), (rail->height() - groups->height()) / 2, 0.5) << name;

        root->setHeight(100);
        drainEvents();
        ASSERT_LT(rail->height(), groups->height()) << name;
        EXPECT_TRUE(rail->property("interactive").toBool()) << name;
        EXPECT_EQ(rail->property("contentHeight").toDouble(), groups->height() + 24) << name;
        EXPECT_EQ(groups->y(), 12) << name;
    }
}
