#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/desktop/velk_window_bridge.h"
#include "app/presentation/my_app.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

// The whole root view in a window on the offscreen platform, driven by keys and the pointer as
// a user would. Any QML warning while it runs fails the test.
class DesktopShellTest : public ::testing::Test {
protected:
    // The transfer corner reads the transfer list, which keeps its history in these services' store.
    test::TestServices services;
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
};

} // namespace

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

    key(Qt::Key_5);
    EXPECT_TRUE(shown("transfersPage"));
    key(Qt::Key_4);
    EXPECT_TRUE(shown("connectPage"));
    EXPECT_EQ(bridge().sentTitle(), "Connect");
}

TEST_F(DesktopShellTest, AFolderThatIsNotThereSaysSo) {
    ASSERT_TRUE(QDir().mkpath(tabs().home() + "/Pictures"));
    tabs().openFolder(tabs().home() + "/Pictures");
    ASSERT_TRUE(test::runUntil([this] { return item("pushedPage") != nullptr; }));
    test::drainEvents();
    EXPECT_EQ(item("pushedPage")->property("body").toString(), tabs().home() + "/Pictures");

    tabs().openFolder(tabs().home() + "/Nowhere");
    EXPECT_TRUE(test::runUntil([this] {
        QQuickItem* page = item("pushedPage");
        return page && page->property("body").toString() == "This folder can't be opened: it doesn't exist.";
    }));
}

TEST_F(DesktopShellTest, BackWaitsWhileTheSearchFieldHasTheKeyboard) {
    tabs().openFolder(tabs().home() + "/Music");
    test::drainEvents();
    key(Qt::Key_F); // find focuses the search field
    key(Qt::Key_BracketLeft);
    EXPECT_TRUE(tabs().canBack());
    shell()->setProperty("focus", true);
    item("pages")->forceActiveFocus();
    test::drainEvents();
    key(Qt::Key_BracketLeft);
    EXPECT_FALSE(tabs().canBack());
}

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

TEST_F(DesktopShellTest, SettingsChangeTheAppearance) {
    click("settingsButton");
    ASSERT_TRUE(test::runUntil([this] { return item("desktopSettings") != nullptr; }));
    QQuickItem* choice = item("appearanceChoice");
    ASSERT_NE(choice, nullptr);
    // The segments read System, Light, Dark from left to right.
    ASSERT_TRUE(test::runUntil([choice] { return choice->width() > 0 && choice->isVisible(); }));
    QTest::qWait(400); // the panel's entrance
    const QPoint dark = choice->mapToScene(QPointF(choice->width() * 5 / 6, choice->height() / 2)).toPoint();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, dark);
    ASSERT_TRUE(test::runUntil([this] { return services.appearance.mode() == ThemeMode::dark; }));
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
