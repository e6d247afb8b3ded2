// Every files page holds a "Found inside" block that stays hidden until a search finds something.
// Its status dot's loop must stand still while it is hidden: a running animation keeps the
// window drawing frames, which on a desktop without a graphics card costs a core for nothing.

#include "tests/support/test_env.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkInsideBlock, TheHiddenBlocksDotDoesNotAnimate) {
    QQuickWindow window;
    window.resize(600, 400);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Parvolan.ContentSearch\nVelkInsideBlock { width: 600 }",
                      QUrl(QStringLiteral("qrc:/inside_block_test.qml")));
    std::unique_ptr<QObject> made(component.create());
    auto* block = qobject_cast<QQuickItem*>(made.get());
    ASSERT_TRUE(block) << component.errorString().toStdString();
    block->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(test::runUntil([&] { return window.isExposed(); }));
    test::drainEvents();

    // Nothing typed: the block is hidden, in a shown window.
    EXPECT_FALSE(block->isVisible());
    QObject* loop = made->findChild<QObject*>(QStringLiteral("loop"));
    ASSERT_TRUE(loop);
    EXPECT_FALSE(QQmlProperty::read(loop, QStringLiteral("running")).toBool());
}

} // namespace
} // namespace parvolan
