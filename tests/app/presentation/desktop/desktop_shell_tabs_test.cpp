// The shell's tabs and their history: chips, Back and Forward, the crumbs, the page stack a tab
// pushes pages onto, and the window's title that follows them.
#include "desktop_shell_fixture.h"

#include "app/presentation/workspace/velk_workspace_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <algorithm>

using namespace parvolan;
using parvolan::test::DesktopShellTest;

TEST_F(DesktopShellTest, TabsOpenAndCloseByKeysAndPointer) {
    ASSERT_NE(shell(), nullptr);
    EXPECT_EQ(tabs().count(), 1);
    EXPECT_FALSE(shown("tabChip0")); // one tab: no strip

    key(Qt::Key_T);
    EXPECT_EQ(tabs().count(), 2);
    EXPECT_TRUE(shown("tabChip1"));
    click("newTabButton");
    EXPECT_EQ(tabs().count(), 3);
    EXPECT_EQ(tabs().current(), 2);

    click("tabChip0");
    EXPECT_EQ(tabs().current(), 0);
    click("tabChip2", Qt::MiddleButton); // closes without switching
    EXPECT_EQ(tabs().count(), 2);
    EXPECT_EQ(tabs().current(), 0);

    key(Qt::Key_W);
    EXPECT_EQ(tabs().count(), 1);
    QSignalSpy closing(&bridge(), &VelkWindowBridge::closeRequested);
    key(Qt::Key_W);
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(DesktopShellTest, ChipsReorderByDragging) {
    key(Qt::Key_T);
    key(Qt::Key_2);
    key(Qt::Key_T);
    key(Qt::Key_3);
    ASSERT_EQ(tabs().count(), 3);
    click("tabChip0");
    QQuickItem* first = item("tabChip0");
    ASSERT_NE(first, nullptr);
    const QPoint from = first->mapToScene(QPointF(20, first->height() / 2)).toPoint();
    const int step = static_cast<int>(first->width() + 4);
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, from);
    for (int dx = 10; dx <= step; dx += 10)
        QTest::mouseMove(&window, from + QPoint(dx, 0));
    QTest::mouseMove(&window, from + QPoint(step, 0));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, from + QPoint(step, 0));
    test::drainEvents();
    EXPECT_EQ(tabs().titleOf(0), "Recents");
    EXPECT_EQ(tabs().titleOf(1), "My files");
    EXPECT_EQ(tabs().titleOf(2), "Favorites");
    EXPECT_EQ(tabs().current(), 1); // the dragged, active tab stays active
}

TEST_F(DesktopShellTest, BackAndForwardFollowTheSidebarAndTheWindowTitle) {
    click("sidebar:page:1");
    EXPECT_EQ(bridge().sentTitle(), "Recents");
    tabs().openFolder(tabs().home() + "/Documents");
    tabs().openFolder(tabs().home() + "/Documents/Work");
    test::drainEvents();
    EXPECT_EQ(bridge().sentTitle(), "Work");
    EXPECT_TRUE(item("backButton")->property("actionable").toBool());
    EXPECT_FALSE(item("forwardButton")->property("actionable").toBool());

    key(Qt::Key_BracketLeft);
    EXPECT_EQ(bridge().sentTitle(), "Documents");
    click("forwardButton");
    EXPECT_EQ(bridge().sentTitle(), "Work");
    click("backButton");
    click("backButton");
    EXPECT_EQ(bridge().sentTitle(), "Recents");

    // Pages away from the files are made on later turns of the event loop, so the first frame
    // is not held up by them: wait for each to appear.
    key(Qt::Key_5);
    EXPECT_TRUE(test::runUntil([this] { return shown("transfersPage"); }));
    key(Qt::Key_4);
    EXPECT_TRUE(test::runUntil([this] { return shown("connectPage"); }));
    EXPECT_EQ(bridge().sentTitle(), "Connect");
}

// A collection picked with the files page's own tabs shows in place and names the tab and the
// window; a selection belongs to its page and goes when another page comes to the front.
TEST_F(DesktopShellTest, ACollectionPickedOnThePageNamesTheWindowAndASelectionStaysWithItsPage) {
    QQuickItem* page = find(item("tabPane0"), QStringLiteral("filesPage"));
    QQuickItem* collections = page ? find(page, QStringLiteral("collectionTabs")) : nullptr;
    ASSERT_NE(collections, nullptr);
    services.workspace.setSelection({tabs().home() + "/a.txt"});
    ASSERT_TRUE(QMetaObject::invokeMethod(collections, "picked", Q_ARG(QVariant, QVariant(QStringLiteral("Photos")))));
    test::drainEvents();
    EXPECT_EQ(tabs().spot(), "collection:Photos");
    EXPECT_EQ(bridge().sentTitle(), "Photos");
    EXPECT_EQ(find(item("tabPane0"), QStringLiteral("filesPage")), page) << "the page changes in place";
    EXPECT_EQ(page->property("collection").toString(), "Photos");
    EXPECT_TRUE(services.workspace.selection().isEmpty());

    services.workspace.setSelection({tabs().home() + "/b.txt"});
    click("sidebar:page:1");
    EXPECT_EQ(bridge().sentTitle(), "Recents");
    EXPECT_TRUE(services.workspace.selection().isEmpty()) << "another page lets the selection go";
    // A sidebar collection is a new page: the tabs of its page show it.
    tabs().goCollection(QStringLiteral("Videos"));
    test::drainEvents();
    EXPECT_EQ(bridge().sentTitle(), "Videos");
}

TEST_F(DesktopShellTest, ACrumbsMenuOpensRevealsOrCopiesItsFolder) {
    const QString documents = tabs().home() + "/Documents";
    tabs().openFolder(documents);
    tabs().openFolder(documents + "/Work");
    test::drainEvents();

    click("crumb2", Qt::RightButton); // the breadcrumb's own folder: nothing to open
    ASSERT_TRUE(test::runUntil([this] { return menuOpen(); }));
    EXPECT_EQ(menuLabels(), (QStringList{"Show in Files", "Copy Path"}));
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return !menuOpen(); }));

    click("crumb1", Qt::RightButton);
    ASSERT_TRUE(test::runUntil([this] { return menuOpen(); }));
    EXPECT_EQ(menuLabels(), (QStringList{"Open", "Show in Files", "Copy Path"}));
    key(Qt::Key_Down, Qt::NoModifier); // the first row: Open
    key(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([&] { return tabs().folderText() == documents; }));

    // From the keyboard: the menu key on a focused crumb, then Down to the last entry. The
    // clipboard starts empty, so the wait below sees this copy and not one made before.
    QGuiApplication::clipboard()->clear();
    focusByTab("crumb0");
    key(Qt::Key_Menu, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return menuOpen(); }));
    for (int step = 0; step < 3; ++step)
        key(Qt::Key_Down, Qt::NoModifier);
    key(Qt::Key_Return, Qt::NoModifier);
    const QString home = tabs().home();
    ASSERT_TRUE(test::runUntil([&home] { return QGuiApplication::clipboard()->text() == home; }));
    EXPECT_EQ(tabs().folderText(), documents);
    // The closing menu hands focus back to the crumb it opened from.
    EXPECT_TRUE(test::runUntil([this] { return !menuOpen() && focusedControl() == "crumb0"; })) << focusedControl().toStdString();
}

// What a tab's page stack shows: the pushed pages' titles, bottom first, and whether the top one
// is still on its way in.
TEST_F(DesktopShellTest, PushedPagesFadeInAndFollowTheTabsHistory) {
    QQuickItem* stack = find(item("tabPane0"), QStringLiteral("pageStack"));
    ASSERT_NE(stack, nullptr);
    const auto depth = [stack] { return stack->property("depth").toInt(); };
    const auto top = [stack] { return stack->property("currentPage").value<QQuickItem*>(); };
    ASSERT_EQ(depth(), 1);
    // The tab's first page is shown whole in the window's first frame, not faded in.
    QQuickItem* layers = find(stack, QStringLiteral("baseLayers"));
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->childItems().size(), 1);
    EXPECT_EQ(layers->childItems().front()->opacity(), 1.0);
    // The base page was made before the window was laid out; it fills the pane, also after a resize.
    window.resize(900, 600);
    test::drainEvents();
    EXPECT_GT(stack->width(), 0.0);
    EXPECT_EQ(top()->size(), stack->size());

    tabs().pushPage(QStringLiteral("Free up space"));
    EXPECT_EQ(depth(), 2);
    EXPECT_EQ(top()->property("title").toString(), QStringLiteral("Free up space"));
    // The page comes in over 300 ms rather than at once.
    EXPECT_LT(top()->parentItem()->parentItem()->opacity(), 1.0);
    ASSERT_TRUE(test::runUntil([&] { return top()->parentItem()->parentItem()->opacity() == 1.0; }));

    // Back plays the page out, then drops it; going to another page drops every pushed page.
    tabs().back();
    EXPECT_EQ(depth(), 2);
    ASSERT_TRUE(test::runUntil([&] { return depth() == 1; }));
    tabs().pushPage(QStringLiteral("One"));
    tabs().pushPage(QStringLiteral("Two"));
    EXPECT_EQ(depth(), 3);
    tabs().go(3);
    ASSERT_TRUE(test::runUntil([&] { return depth() == 1; }));
    // The base page cross-fades: the old one leaves while the new one comes in, then goes.
    ASSERT_TRUE(test::runUntil([&] { return layers->childItems().size() == 1; }));
    EXPECT_NE(find(layers, QStringLiteral("connectPage")), nullptr);
}

// The low-storage warning's tap reaches the shell, which shows the space page once.
TEST_F(DesktopShellTest, AnAskFromOutsideOpensTheSpacePageOnce) {
    services.motion.setOff(true);
    services.spaceRequests.open();
    services.spaceRequests.open();
    const QVariantList routes = tabs().routesAt(tabs().current());
    ASSERT_EQ(routes.size(), 1);
    EXPECT_TRUE(routes.first().toMap().value(QStringLiteral("space")).toBool());
    ASSERT_TRUE(test::runUntil([&] { return item("spacePage") != nullptr; }));
    EXPECT_EQ(tabs().windowTitle(), QStringLiteral("Free up space"));
}

TEST_F(DesktopShellTest, WithoutAnimationsPagesChangeAtOnce) {
    services.motion.setOff(true);
    QQuickItem* stack = find(item("tabPane0"), QStringLiteral("pageStack"));
    ASSERT_NE(stack, nullptr);
    tabs().pushPage(QStringLiteral("Free up space"));
    auto* page = stack->property("currentPage").value<QQuickItem*>();
    EXPECT_EQ(page->parentItem()->parentItem()->opacity(), 1.0);
    EXPECT_EQ(page->parentItem()->parentItem()->x(), 0.0);
    tabs().back();
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    tabs().go(4);
    QQuickItem* layers = find(stack, QStringLiteral("baseLayers"));
    const QList<QQuickItem*> shown = layers->childItems();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](QQuickItem* layer) { return layer->isVisible(); }), 1);
    EXPECT_EQ(shown.back()->opacity(), 1.0);
}

TEST_F(DesktopShellTest, APageComeBackToShowsItsHeadingAtTheTop) {
    const auto topList = [this]() -> QQuickItem* {
        QQuickItem* stack = find(item("tabPane0"), QStringLiteral("pageStack"));
        auto* top = stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        return top ? find(top, QStringLiteral("filesList")) : nullptr;
    };
    const auto atTop = [&] {
        QQuickItem* list = topList();
        return list && list->isVisible() && list->property("contentY").toReal() == list->property("originY").toReal();
    };
    // The heading fills in after the page's first layout; the page stays at its top meanwhile.
    ASSERT_TRUE(test::runUntil([&] { return topList() && topList()->isVisible(); }));
    test::runUntil([] { return false; }, 500);
    EXPECT_TRUE(atTop());
    for (const Qt::Key page : {Qt::Key_2, Qt::Key_4, Qt::Key_1}) {
        key(page);
        test::runUntil([] { return false; }, 300);
    }
    QQuickItem* list = topList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("contentY").toReal(), list->property("originY").toReal());
}
