// The keyboard in the shell: where Tab goes, what Space and Return press, and how sheets and panels
// hold the shell's keys while they are open and hand them back as they leave.
#include "desktop_shell_fixture.h"

#include "app/presentation/theme/velk_appearance.h"

#include <QSignalSpy>
#include <QVariantMap>

#include <algorithm>

using namespace parvolan;
using parvolan::test::DesktopShellTest;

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

// A sheet's answer may take away what had the keyboard before it (a review page closes once its
// items are deleted): Back, pressed once the sheet is gone, still goes back.
TEST_F(DesktopShellTest, BackWorksOnceASheetClosesWhoseReturnPlaceIsGone) {
    services.motion.setOff(true);
    tabs().openFolder(tabs().home() + "/Music");
    services.spaceRequests.open();
    ASSERT_TRUE(test::runUntil([&] { return item("spacePage") != nullptr; }));
    ASSERT_EQ(tabs().routesAt(tabs().current()).size(), 2);
    auto* place = new QQuickItem(item("spacePage"));
    place->setActiveFocusOnTab(true);
    place->forceActiveFocus();
    ASSERT_TRUE(place->hasActiveFocus());
    QObject* host = item("layer:overlays")->property("item").value<QObject*>();
    ASSERT_NE(host, nullptr);
    const QVariantMap options{{QStringLiteral("title"), QStringLiteral("Delete?")}};
    QVariant promise;
    ASSERT_TRUE(QMetaObject::invokeMethod(host, "confirm", Q_RETURN_ARG(QVariant, promise), Q_ARG(QVariant, QVariant(options))));
    ASSERT_TRUE(test::runUntil([this] { return shown("confirm"); }));
    delete place;
    click("confirm");
    ASSERT_TRUE(test::runUntil([&] { return host->property("openCount").toInt() == 0; }));
    test::drainEvents();
    // The keyboard is with the pages again, not left on the layer the sheet was on.
    EXPECT_EQ(focusedControl(), QStringLiteral("page"));
    key(Qt::Key_BracketLeft);
    EXPECT_EQ(tabs().routesAt(tabs().current()).size(), 1);
}

// An open sheet holds the window's keys; once answered it plays its way out over a quarter of a
// second (longer on a busy machine), and Back pressed then, as the hand that clicked goes on,
// goes back at once rather than being lost.
TEST_F(DesktopShellTest, BackWaitsForAnOpenSheetButNotForOneLeaving) {
    tabs().openFolder(tabs().home() + "/Music");
    test::drainEvents();
    ASSERT_TRUE(tabs().canBack());
    QObject* host = item("layer:overlays")->property("item").value<QObject*>();
    ASSERT_NE(host, nullptr);
    const QVariantMap options{{QStringLiteral("title"), QStringLiteral("Delete?")}};
    QVariant promise;
    ASSERT_TRUE(QMetaObject::invokeMethod(host, "confirm", Q_RETURN_ARG(QVariant, promise), Q_ARG(QVariant, QVariant(options))));
    const auto surface = [host] { return host->property("topSurface").value<QObject*>(); };
    ASSERT_TRUE(test::runUntil([&] { return surface() && surface()->property("progress").toReal() == 1.0; }));
    key(Qt::Key_BracketLeft);
    EXPECT_TRUE(tabs().canBack());
    click("confirm");
    ASSERT_TRUE(surface() && surface()->property("closing").toBool());
    key(Qt::Key_BracketLeft);
    // Still on screen, leaving: the key came before its way out ended.
    EXPECT_EQ(host->property("openCount").toInt(), 1);
    EXPECT_FALSE(tabs().canBack());
    ASSERT_TRUE(test::runUntil([&] { return host->property("openCount").toInt() == 0; }));
}

// Text typed right after a sheet is answered, while it still plays its way out, goes to the field
// that had the keyboard before the sheet opened, not into the sheet that is leaving.
TEST_F(DesktopShellTest, TextTypedAsASheetLeavesReachesTheFieldItCameFrom) {
    key(Qt::Key_F); // find focuses the search field
    QQuickItem* field = window.activeFocusItem();
    ASSERT_EQ(focusedControl(), QStringLiteral("searchInput"));
    QObject* host = item("layer:overlays")->property("item").value<QObject*>();
    ASSERT_NE(host, nullptr);
    const QVariantMap options{{QStringLiteral("title"), QStringLiteral("Delete?")}};
    QVariant promise;
    ASSERT_TRUE(QMetaObject::invokeMethod(host, "confirm", Q_RETURN_ARG(QVariant, promise),
                                          Q_ARG(QVariant, QVariant(options))));
    const auto surface = [host] { return host->property("topSurface").value<QObject*>(); };
    ASSERT_TRUE(test::runUntil([&] { return surface() && surface()->property("progress").toReal() == 1.0; }));
    click("confirm");
    ASSERT_TRUE(surface() && surface()->property("closing").toBool());
    for (const char letter : {'m', 'i', 'x'})
        QTest::keyClick(&window, letter);
    EXPECT_EQ(host->property("openCount").toInt(), 1) << "typed before the sheet's way out ended";
    EXPECT_EQ(window.activeFocusItem(), field);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("mix"));
    ASSERT_TRUE(test::runUntil([&] { return host->property("openCount").toInt() == 0; }));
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

TEST_F(DesktopShellTest, ShellKeysWaitWhileAPanelIsOpen) {
    click("settingsButton");
    ASSERT_TRUE(test::runUntil([this] { return item("desktopSettings") != nullptr; }));
    QSignalSpy closing(&bridge(), &VelkWindowBridge::closeRequested);
    for (const Qt::Key pressed : {Qt::Key_T, Qt::Key_W, Qt::Key_5, Qt::Key_Tab})
        key(pressed);
    EXPECT_EQ(tabs().count(), 1);
    EXPECT_EQ(tabs().page(), 0);
    EXPECT_EQ(closing.count(), 0);
    // Tab goes round the panel and never reaches the window behind it.
    for (int step = 0; step < 30; ++step) {
        key(Qt::Key_Tab, Qt::NoModifier);
        const QQuickItem* focused = window.activeFocusItem();
        ASSERT_NE(focused, nullptr);
        for (const QQuickItem* up = focused; up; up = up->parentItem())
            ASSERT_NE(up->objectName(), "desktopShell") << focusedControl().toStdString();
    }

    // The panel's own Escape still closes it, and the keys work again.
    key(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::runUntil([this] { return item("desktopSettings") == nullptr; }));
    key(Qt::Key_T);
    EXPECT_EQ(tabs().count(), 2);
}

TEST_F(DesktopShellTest, TabReachesEveryShellControlInOrder) {
    key(Qt::Key_T);
    tabs().openFolder(tabs().home() + "/Documents");
    tabs().openFolder(tabs().home() + "/Music");
    test::drainEvents();
    tabs().back(); // Documents, with somewhere to go back and forward to
    test::drainEvents();
    ASSERT_TRUE(tabs().canBack() && tabs().canForward());

    const QStringList walk = tabWalk();
    const QStringList order = {"window-close", "window-minimize", "window-zoom", "sidebar:page:0", "sidebar:page:4",
                               "backButton", "forwardButton", "crumb0", "crumb1", "searchInput", "newTabButton",
                               "settingsButton", "appMenuButton", "tabChip0", "tabChip1"};
    qsizetype last = -1;
    for (const QString& name : order) {
        const qsizetype at = walk.indexOf(name);
        EXPECT_GT(at, last) << name.toStdString() << " in " << walk.join(", ").toStdString();
        last = std::max(last, at);
    }

    // A narrow window has the dock instead of the sidebar.
    window.resize(700, 700);
    test::drainEvents();
    const QStringList narrow = tabWalk();
    for (const char* name : {"dockItem0", "dockItem4"})
        EXPECT_TRUE(narrow.contains(QLatin1String(name))) << name << " in " << narrow.join(", ").toStdString();
    EXPECT_FALSE(narrow.contains(QStringLiteral("sidebar:page:0")));
}

TEST_F(DesktopShellTest, SpaceAndReturnPressTheFocusedControl) {
    focusByTab("newTabButton");
    key(Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(tabs().count(), 2);
    key(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(tabs().count(), 3);

    focusByTab("tabChip0");
    key(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(tabs().current(), 0);

    focusByTab("sidebar:page:1");
    key(Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(bridge().sentTitle(), "Recents");

    window.resize(700, 700);
    test::drainEvents();
    focusByTab("dockItem4");
    key(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(tabs().page(), 4);
}
