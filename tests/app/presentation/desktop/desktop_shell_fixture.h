// The whole root view in a window on the offscreen platform, as the shell's window tests drive it:
// keys and the pointer as a user would, and the shell's controls found by their names.
#pragma once

#include "app/main/window_wiring.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/desktop/velk_window_bridge.h"
#include "app/presentation/my_app.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan::test {

// Any QML warning while a test runs fails it.
class DesktopShellTest : public ::testing::Test {
protected:
    // The transfer corner reads the transfer list, which keeps its history in these services' store.
    test::TestServices services;
    // The layers and pages every module brings to the window, as the composition root registers them.
    WindowParts windowParts;
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    test::QtWarningCapture qml;

    void SetUp() override {
        qml.start();
        window.resize(1100, 720);
        app = std::make_unique<MyApp>(&window);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        test::drainEvents();
    }
    void TearDown() override {
        app.reset();
        test::drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // Searched through the visual tree: items a Repeater or a Loader makes have no object parent.
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(app->root(), QString::fromLatin1(name)); }
    QObject* shell() const { return item("desktopShell"); }
    // The window's own buttons take presses a few pixels around their dots: nothing of a layer
    // over the whole window may lie there.
    void expectClearOfWindowButtons(const QRectF& control) const {
        for (const char* name : {"window-close", "window-minimize", "window-zoom"}) {
            QQuickItem* button = item(name);
            ASSERT_TRUE(button && button->isVisible()) << name;
            const QRectF reach = button->mapRectToScene(QRectF(-3, -3, button->width() + 6, button->height() + 6));
            EXPECT_FALSE(reach.intersects(control)) << name;
        }
    }
    VelkTabs& tabs() const { return *shell()->property("tabs").value<VelkTabs*>(); }
    VelkWindowBridge& bridge() const { return *shell()->property("bridge").value<VelkWindowBridge*>(); }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(&window, key, modifiers);
        test::drainEvents();
    }
    void click(const char* name, Qt::MouseButton button = Qt::LeftButton) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&window, button, Qt::NoModifier, centre);
        test::drainEvents();
    }
    bool shown(const char* name) const {
        const QQuickItem* target = item(name);
        return target && target->isVisible();
    }

    // The named control that holds the keyboard: the focused item or the nearest named item
    // around it (a tool button's face, the search field's input).
    QString focusedControl() const {
        for (const QQuickItem* up = window.activeFocusItem(); up; up = up->parentItem()) {
            if (!up->objectName().isEmpty())
                return up->objectName();
        }
        return {};
    }
    // Presses Tab from the window's first control until the focus comes round again; answers
    // the controls met, in order.
    QStringList tabWalk() {
        window.contentItem()->forceActiveFocus();
        test::drainEvents();
        QStringList met;
        for (int step = 0; step < 80; ++step) {
            key(Qt::Key_Tab, Qt::NoModifier);
            const QString now = focusedControl();
            if (!met.isEmpty() && now == met.first())
                break;
            met.append(now);
        }
        return met;
    }
    // Tabs until `name` has the keyboard.
    void focusByTab(const char* name) {
        for (int step = 0; step < 80 && focusedControl() != QLatin1String(name); ++step)
            key(Qt::Key_Tab, Qt::NoModifier);
        ASSERT_EQ(focusedControl(), QLatin1String(name));
    }
    // The labels of the open menu's rows, top first.
    QStringList menuLabels() const {
        QStringList labels;
        collectMenu(app->root(), labels);
        return labels;
    }
    static void collectMenu(QQuickItem* from, QStringList& labels) {
        if (from->objectName() == QLatin1String("menuRow") && from->isVisible())
            labels.append(from->property("entry").toMap().value(QStringLiteral("label")).toString());
        for (QQuickItem* child : from->childItems())
            collectMenu(child, labels);
    }
    bool menuOpen() const { return !menuLabels().isEmpty(); }
};

} // namespace parvolan::test
