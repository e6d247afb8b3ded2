#include "app/main/window_wiring.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/velk_sidebar_width.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/desktop/velk_window_bridge.h"
#include "app/presentation/my_app.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/workspace/velk_workspace_page.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJSValue>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

using namespace parvolan;

namespace {

// The whole root view in a window on the offscreen platform, driven by keys and the pointer as
// a user would. Any QML warning while it runs fails the test.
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

// The file a peek's card (or a face on its way) shows: its entry reaches C++ as a script value.
static QString entryPathOf(QObject* face) {
    const QVariant entry = face->property("entry");
    if (entry.metaType() == QMetaType::fromType<QJSValue>())
        return entry.value<QJSValue>().property(QStringLiteral("path")).toString();
    return entry.toMap().value(QStringLiteral("path")).toString();
}

TEST_F(DesktopShellTest, AFolderPageListsItsFilesAndAFolderThatIsNotThereSaysSo) {
    const QString pictures = tabs().home() + "/Pictures";
    ASSERT_TRUE(QDir().mkpath(pictures));
    // A real picture: its tile decodes it.
    QImage beach(8, 8, QImage::Format_RGB32);
    beach.fill(Qt::blue);
    ASSERT_TRUE(beach.save(pictures + "/beach.jpg", "JPG"));
    // The files page on top of the tab's page stack.
    const auto topPage = [this]() -> VelkWorkspacePage* {
        QQuickItem* stack = find(item("tabPane0"), QStringLiteral("pageStack"));
        auto* top = stack ? stack->property("currentPage").value<QQuickItem*>() : nullptr;
        QQuickItem* page = top ? find(top, QStringLiteral("filesPage")) : nullptr;
        return page ? page->property("model").value<VelkWorkspacePage*>() : nullptr;
    };
    tabs().openFolder(pictures);
    ASSERT_TRUE(test::runUntil([&] {
        VelkWorkspacePage* page = topPage();
        return page && page->order().size() == 1 && page->order()[0].endsWith("/Pictures/beach.jpg");
    }));
    EXPECT_EQ(topPage()->title(), "Pictures");
    // A folder at the top of home is placed in the computer, never by its absolute path.
    EXPECT_EQ(topPage()->subtitle(), QStringLiteral("1 item  \u00B7  Computer"));

    // Opened, the picture flies from its tile to where the viewer shows it whole.
    QQuickItem* thumb = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* tile = item("fileItem:beach.jpg");
        for (QQuickItem* child : tile ? tile->findChildren<QQuickItem*>() : QList<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                thumb = child;
        return thumb && thumb->property("pictureSize").toSizeF().width() > 0;
    }));
    const QRectF tileRect(thumb->mapToScene(QPointF(0, 0)), thumb->size());
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, tileRect.center().toPoint());
    QQuickItem* flight = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (flight = item("viewerFlight")) && flight->property("flying").toBool(); }));
    QQuickItem* proxy = find(flight, QStringLiteral("heroProxy"));
    ASSERT_TRUE(proxy);
    EXPECT_NEAR(proxy->mapToScene(QPointF(0, 0)).x(), tileRect.x(), 40);
    // What flies is the tile's picture, which the flight hides in its place.
    QQuickItem* picture = find(flight, QStringLiteral("heroPicture"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->property("sourceItem").value<QQuickItem*>(), thumb);
    QQuickItem* landing = item("viewerLanding");
    ASSERT_TRUE(landing);
    // A square picture lands square, centred across the viewer.
    EXPECT_DOUBLE_EQ(landing->width(), landing->height());
    EXPECT_NEAR(landing->x() + landing->width() / 2, window.width() / 2.0, 1);
    // The viewer's own picture waits hidden until the flight lands.
    QQuickItem* shown = item("imageContent");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->opacity(), 0);
    ASSERT_TRUE(test::runUntil([&] { return !flight->property("flying").toBool(); }));
    EXPECT_EQ(shown->opacity(), 1);
    // The viewer starts from the tile's picture, in its shape, which the page keeps.
    QQuickItem* viewer = item("fileViewer");
    ASSERT_TRUE(viewer);
    EXPECT_DOUBLE_EQ(viewer->property("aspectRatio").toDouble(), 1.0);
    EXPECT_EQ(item("imagePreview")->property("source").toString(), viewer->property("thumbnail").toString());
    EXPECT_FALSE(viewer->property("thumbnail").toString().isEmpty());
    QQuickItem* frame = item("imageFrame");
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->width(), frame->height(), 0.5);
    EXPECT_NEAR(frame->mapToScene(QPointF(0, 0)).x(), landing->x(), 1) << "the flight lands on the page's picture";
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return item("fileViewer") == nullptr; }));

    // A folder opened from its tile: each picture fanned on the tile flies onto the tile of its
    // file on the folder's page, which shows again once it has landed.
    const QString trips = tabs().home() + "/Outer/Trips";
    ASSERT_TRUE(QDir().mkpath(trips));
    ASSERT_TRUE(beach.save(trips + "/sea.jpg", "JPG"));
    ASSERT_TRUE(beach.save(trips + "/hill.jpg", "JPG"));
    tabs().openFolder(tabs().home() + "/Outer");
    QQuickItem* faces = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* tile = item("fileItem:Trips");
        faces = tile ? find(tile, QStringLiteral("folderPeek")) : nullptr;
        QQuickItem* fan = faces ? find(faces, QStringLiteral("fan")) : nullptr;
        return fan && fan->opacity() == 1 && faces->property("entries").toList().size() == 2 &&
               find(faces, QStringLiteral("peekCard1"));
    }));
    QHash<QString, QRectF> faceRects;
    for (const char* name : {"peekCard0", "peekCard1"}) {
        QQuickItem* card = find(faces, QString::fromLatin1(name));
        faceRects.insert(entryPathOf(card),
                         card->mapRectToScene(QRectF(0, 0, card->width(), card->height())));
    }
    QQuickItem* folderTile = item("fileItem:Trips");
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       folderTile->mapToScene(QPointF(folderTile->width() / 2, folderTile->height() / 2)).toPoint());
    QList<QQuickItem*> faceFlights;
    ASSERT_TRUE(test::runUntil([&] {
        faceFlights.clear();
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                faceFlights.append(child);
        return faceFlights.size() == 2;
    }));
    QSet<QString> flown;
    for (QQuickItem* flight : faceFlights) {
        QQuickItem* face = find(flight, QStringLiteral("flyingFace"));
        ASSERT_TRUE(face) << "a face flies, not a bare picture";
        const QString path = entryPathOf(face);
        flown.insert(path);
        const QRectF start = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(start.center().x(), faceRects.value(path).center().x(), 6) << "from its card: " << path.toStdString();
        QQuickItem* thumb = nullptr;
        for (QQuickItem* child : item(("fileItem:" + QFileInfo(path).fileName()).toLatin1().constData())->findChildren<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                thumb = child;
        ASSERT_TRUE(thumb);
        const QRectF end = flight->property("endRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(end.x(), thumb->mapToScene(QPointF(0, 0)).x(), 40) << "onto its file's tile";
        EXPECT_EQ(thumb->opacity(), 0) << "the tile waits for its face";
    }
    EXPECT_EQ(flown, (QSet<QString>{trips + "/sea.jpg", trips + "/hill.jpg"}));
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight"))
                return false;
        return true;
    }));
    for (const char* name : {"fileItem:sea.jpg", "fileItem:hill.jpg"})
        for (QQuickItem* child : item(name)->findChildren<QQuickItem*>())
            if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                EXPECT_EQ(child->opacity(), 1) << name;
    // Going back, each file's picture flies from its tile back onto its face of the folder's
    // tile, tilting and framing again; the faces show once they have landed.
    const auto measured = [&] {
        QHash<QString, QRectF> rects;
        for (const char* name : {"fileItem:sea.jpg", "fileItem:hill.jpg"})
            for (QQuickItem* child : item(name)->findChildren<QQuickItem*>())
                if (QString::fromLatin1(child->metaObject()->className()).startsWith("VelkFileThumb"))
                    rects.insert(trips + "/" + QString::fromLatin1(name).mid(9),
                                 child->mapRectToScene(QRectF(0, 0, child->width(), child->height())));
        return rects;
    };
    // Measured once the tiles are still: on a busy machine they may still be rising into place.
    QHash<QString, QRectF> tileRects = measured();
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(test::runUntil([&] {
        const QHash<QString, QRectF> now = measured();
        if (now != tileRects) {
            tileRects = now;
            still.restart();
        }
        return still.elapsed() >= 300;
    }));
    tabs().back();
    QList<QQuickItem*> returns;
    ASSERT_TRUE(test::runUntil([&] {
        returns.clear();
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                returns.append(child);
        return returns.size() == 2;
    }));
    QSet<QString> returned;
    for (QQuickItem* flight : returns) {
        QQuickItem* face = find(flight, QStringLiteral("returningFace"));
        ASSERT_TRUE(face) << "a face flies back, not a bare picture";
        const QString path = entryPathOf(face);
        returned.insert(path);
        const QRectF start = flight->property("startRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(start.center().x(), tileRects.value(path).center().x(), 6) << "from its file's tile: " << path.toStdString();
        const QRectF end = flight->property("endRect").toRectF().translated(flight->mapToScene(QPointF(0, 0)));
        EXPECT_NEAR(end.center().x(), faceRects.value(path).center().x(), 12) << "onto its card: " << path.toStdString();
    }
    EXPECT_EQ(returned, (QSet<QString>{trips + "/sea.jpg", trips + "/hill.jpg"}));
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight"))
                return false;
        return true;
    }));
    for (const char* name : {"peekCard0", "peekCard1"})
        EXPECT_EQ(find(item("fileItem:Trips"), QString::fromLatin1(name))->opacity(), 1) << name;
    // Opened any other way, nothing flies.
    ASSERT_TRUE(QDir().mkpath(tabs().home() + "/Outer/Empty"));
    tabs().openFolder(tabs().home() + "/Outer");
    test::drainEvents();
    for (QQuickItem* child : item("folderArrival")->childItems())
        EXPECT_FALSE(child->objectName().startsWith("folderFlight"));
    // A folder with nothing to fan shows its art, which flies into the heading of its page.
    QQuickItem* emptyTile = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (emptyTile = item("fileItem:Empty")) && emptyTile->width() > 0; }));
    test::runUntil([] { return false; }, 400);
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier,
                       emptyTile->mapToScene(QPointF(emptyTile->width() / 2, emptyTile->height() / 2)).toPoint());
    QQuickItem* artFlight = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QQuickItem* child : item("folderArrival")->childItems())
            if (child->objectName().startsWith("folderFlight") && child->property("flying").toBool())
                artFlight = child;
        return artFlight != nullptr;
    }));
    EXPECT_FALSE(find(artFlight, QStringLiteral("flyingFace")));
    const QRectF artEnd = artFlight->property("endRect").toRectF().translated(artFlight->mapToScene(QPointF(0, 0)));
    EXPECT_LT(artEnd.y(), 200) << "into the heading at the top of the page";
    // This window is narrow: the heading draws its art at 52 (the tile at 78).
    EXPECT_NEAR(artEnd.width(), 52, 1) << "the heading's art, not the tile's";
    ASSERT_TRUE(test::runUntil([&] { return topPage() && topPage()->folder().endsWith("/Outer/Empty"); }));

    // The new page goes on top of the first, which stays beneath it.
    tabs().openFolder(tabs().home() + "/Nowhere");
    EXPECT_TRUE(test::runUntil([&] {
        VelkWorkspacePage* page = topPage();
        return page && page->folder().endsWith("/Nowhere") && page->state() == "failed" && !page->failure().isEmpty();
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
