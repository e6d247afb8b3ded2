// Where the shell puts things as the window's width changes: the sidebar and its edge, the dock of a
// narrow window, the connect page's columns, and the full-window layers below the window's buttons.
#include "desktop_shell_fixture.h"

#include "app/presentation/desktop/velk_sidebar_width.h"
#include "tests/support/test_files.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QTemporaryDir>

using namespace parvolan;
using parvolan::test::DesktopShellTest;

TEST_F(DesktopShellTest, TheSidebarEdgeResizesAndDoubleClickResets) {
    QQuickItem* handle = item("sidebarResize");
    ASSERT_NE(handle, nullptr);
    const QPoint at = handle->mapToScene(QPointF(3, 200)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, at);
    for (int dx = 10; dx <= 60; dx += 10)
        QTest::mouseMove(&window, at + QPoint(dx, 0));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, at + QPoint(60, 0));
    test::drainEvents();
    EXPECT_NEAR(services.sidebarWidth.value(), 228 + 60, 1);

    const QPoint edge = handle->mapToScene(QPointF(3, 200)).toPoint();
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, edge);
    test::drainEvents();
    EXPECT_EQ(services.sidebarWidth.value(), 228);
}

// A screen reader meets the edge as a slider: the width, its range and its step, and a width it
// writes taken as a setting, kept to the range.
TEST_F(DesktopShellTest, AScreenReaderReadsAndSetsTheSidebarWidthAsASlidersValue) {
    QAccessibleInterface* edge = QAccessible::queryAccessibleInterface(item("sidebarResize"));
    ASSERT_NE(edge, nullptr);
    QAccessibleValueInterface* slider = edge->valueInterface();
    ASSERT_NE(slider, nullptr);
    EXPECT_DOUBLE_EQ(slider->currentValue().toDouble(), 228);
    EXPECT_DOUBLE_EQ(slider->minimumValue().toDouble(), VelkSidebarWidth::kMin);
    EXPECT_DOUBLE_EQ(slider->maximumValue().toDouble(), VelkSidebarWidth::kMax);
    EXPECT_DOUBLE_EQ(slider->minimumStepSize().toDouble(), 16);

    slider->setCurrentValue(260.0);
    test::drainEvents();
    EXPECT_EQ(services.sidebarWidth.value(), 260);
    slider->setCurrentValue(VelkSidebarWidth::kMax + 500);
    test::drainEvents();
    EXPECT_EQ(services.sidebarWidth.value(), VelkSidebarWidth::kMax);
    ASSERT_TRUE(test::runUntil([&] { return slider->currentValue().toDouble() == VelkSidebarWidth::kMax; }));
}

// Two columns from 760 pixels of content (the page less 28 on each side); below that the code
// panel stands centred above the lists.
TEST_F(DesktopShellTest, TheConnectPageTakesTwoColumnsFrom760PixelsOfContent) {
    key(Qt::Key_4);
    QQuickItem* page = item("connectPage");
    ASSERT_NE(page, nullptr);
    const qreal sidebar = item("resizableSidebar")->width();
    window.resize(static_cast<int>(sidebar) + 760 + 56, 720);
    test::drainEvents();
    EXPECT_TRUE(page->property("twoColumns").toBool());
    QQuickItem* code = item("codePanel");
    EXPECT_EQ(code->width(), 360);

    window.resize(static_cast<int>(sidebar) + 759 + 56, 720);
    test::drainEvents();
    EXPECT_FALSE(page->property("twoColumns").toBool());
    EXPECT_EQ(code->width(), 440);
    const qreal codeCentre = code->mapToScene(QPointF(code->width() / 2, 0)).x();
    const qreal pageCentre = page->mapToScene(QPointF(page->width() / 2, 0)).x();
    EXPECT_NEAR(codeCentre, pageCentre, 1);
}

// The window starts wide: its first layout never loads the dock, not even for the moment
// between the width arriving and the layout following it (a loader keeps the component it
// loaded once, so its progress shows any such load).
TEST_F(DesktopShellTest, AWideWindowStartsWithoutLoadingTheDock) {
    const QQuickItem* loader = item("dockLoader");
    ASSERT_NE(loader, nullptr);
    EXPECT_FALSE(loader->property("active").toBool());
    EXPECT_EQ(loader->property("progress").toReal(), 0.0);
    window.resize(719, 700);
    test::drainEvents();
    EXPECT_EQ(loader->property("progress").toReal(), 1.0);
}

TEST_F(DesktopShellTest, ANarrowWindowTradesTheSidebarForTheDock) {
    EXPECT_TRUE(shown("resizableSidebar"));
    EXPECT_FALSE(shown("dock"));
    window.resize(719, 700);
    test::drainEvents();
    EXPECT_FALSE(shown("resizableSidebar"));
    EXPECT_TRUE(shown("dock"));
    click("dockItem4");
    EXPECT_EQ(tabs().page(), 4);
    window.resize(720, 700);
    test::drainEvents();
    EXPECT_TRUE(shown("resizableSidebar"));
}

// The menu rows open over the window, in order, by their labels.
static QStringList rowLabels(QQuickItem* from) {
    QStringList labels;
    if (from->objectName() == QLatin1String("menuRow"))
        labels << from->property("entry").toMap().value(QStringLiteral("label")).toString();
    for (QQuickItem* child : from->childItems())
        labels << rowLabels(child);
    return labels;
}

TEST_F(DesktopShellTest, TheDockReportsItsHeightAndItsSlotsAnswerMenusKeysAndScreenReaders) {
    EXPECT_EQ(services.bottomChrome.inset(), 0.0); // wide: no dock
    window.resize(680, 640);
    ASSERT_TRUE(test::runUntil([this] { return services.bottomChrome.inset() == 62 + 20; }));

    // A slot's menu: "Open" for a page, the places and Home for "My files".
    click("dockItem3", Qt::RightButton);
    ASSERT_TRUE(test::runUntil([this] { return item("menuRow") != nullptr; }));
    EXPECT_TRUE(services.bottomChrome.hidden());
    EXPECT_EQ(rowLabels(app->root()), QStringList{QStringLiteral("Open")});
    QTest::qWait(400); // the menu's entrance
    click("menuRow");
    ASSERT_TRUE(test::runUntil([this] { return tabs().page() == 3 && item("menuRow") == nullptr; }));

    // Only the user folders that are there are offered: Documents once it is made, never Music.
    QDir(tabs().home() + "/Music").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(tabs().home() + "/Documents"));
    tabs().refreshPlaces();
    const auto offers = [this](const char* name) {
        for (const QVariant& place : tabs().places())
            if (place.toMap().value("name").toString() == QLatin1String(name))
                return true;
        return false;
    };
    ASSERT_TRUE(test::runUntil([&] { return offers("Documents"); }));
    EXPECT_FALSE(offers("Music"));
    click("dockItem0", Qt::RightButton);
    ASSERT_TRUE(test::runUntil([this] { return item("menuRow") != nullptr; }));
    const QStringList places = rowLabels(app->root());
    EXPECT_TRUE(places.contains(QStringLiteral("Documents")));
    EXPECT_FALSE(places.contains(QStringLiteral("Music")));
    EXPECT_EQ(places.back(), QStringLiteral("Home"));
    EXPECT_FALSE(places.contains(QStringLiteral("Received")));
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return item("menuRow") == nullptr; }));
    EXPECT_EQ(tabs().page(), 3);

    // Keys and a screen reader's press reach a slot as a tap does.
    item("dockItem4")->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(tabs().page(), 4);
    QAccessibleInterface* slot = QAccessible::queryAccessibleInterface(item("dockItem1"));
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->actionInterface(), nullptr);
    slot->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(tabs().page(), 1);
}

TEST_F(DesktopShellTest, OnANarrowWindowThePagesEndAboveTheDock) {
    window.resize(680, 640);
    key(Qt::Key_4);
    ASSERT_TRUE(test::runUntil([this] { return shown("dock") && shown("connectPage"); }));
    const QQuickItem* pages = item("pages");
    const QQuickItem* dock = item("dock");
    // The pages clip what they hold: nothing of a page reaches under the dock.
    EXPECT_TRUE(pages->clip());
    EXPECT_LE(pages->mapToScene(QPointF(0, pages->height())).y(), dock->mapToScene(QPointF(0, 0)).y());
    window.resize(1100, 640);
    test::drainEvents();
    EXPECT_EQ(pages->mapToScene(QPointF(0, pages->height())).y(), 640.0);
}

TEST_F(DesktopShellTest, DockSlotsSwellUnderThePointerOnlyWhenTheDockIsNotCompact) {
    const auto swellAt = [this](int width) {
        window.resize(width, 640);
        test::drainEvents();
        QQuickItem* slot = item("dockItem2");
        QTest::mouseMove(&window, slot->mapToScene(QPointF(slot->width() / 2, slot->height() / 2)).toPoint());
        QTest::qWait(250);
        const double scale = item("dockFace2")->scale();
        QTest::mouseMove(&window, QPoint(width / 2, 200));
        QTest::qWait(250);
        return scale;
    };
    EXPECT_GT(swellAt(680), 1.05);
    EXPECT_EQ(swellAt(590), 1.0);
}

// The viewer over the whole window keeps its bar below the window's own buttons: a press on its
// Close reaches Close, not a window button drawn over it, and the strip above the bar moves the
// window as the toolbar does.
TEST_F(DesktopShellTest, TheViewersCloseSitsBelowTheWindowsOwnButtons) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(test::writeFile(path, "notes"));
    QMetaObject::invokeMethod(shell(), "openViewer", Q_ARG(QVariant, path), Q_ARG(QVariant, QStringList{path}),
                              Q_ARG(QVariant, true), Q_ARG(QVariant, false), Q_ARG(QVariant, QVariant()));
    QQuickItem* close = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (close = item("viewerClose")) != nullptr && close->isVisible(); }));
    QQuickItem* bar = item("viewerTopBar");
    ASSERT_TRUE(test::runUntil([&] { return bar->y() == 0; }));
    const QRectF closeRect = close->mapRectToScene(QRectF(0, 0, close->width(), close->height()));
    expectClearOfWindowButtons(closeRect);
    QQuickItem* strip = item("viewerDragStrip");
    ASSERT_TRUE(strip && strip->isVisible());
    EXPECT_EQ(strip->width(), window.width());
    EXPECT_LE(strip->height(), closeRect.top());

    click("viewerClose");
    EXPECT_TRUE(test::runUntil([&] { return !item("viewerLayer")->property("active").toBool(); }));
    EXPECT_FALSE(shown("viewerDragStrip"));
}

TEST_F(DesktopShellTest, TheEditorsBackSitsBelowTheWindowsOwnButtons) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(test::writeFile(path, "notes"));
    QMetaObject::invokeMethod(shell(), "openEditor", Q_ARG(QVariant, path), Q_ARG(QVariant, QVariant()));
    QQuickItem* back = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (back = item("editorBack")) != nullptr && back->isVisible(); }));
    expectClearOfWindowButtons(back->mapRectToScene(QRectF(0, 0, back->width(), back->height())));
}
