// The studio panel in a real window over a camera engine of its own: every tab opens and its
// controls reach the device's look as a person works them (tiles, toggles, the name field after
// its pause), in the narrow and the wide layout. PARVOLAN_TEST_SHOTS names a folder for
// screenshots of each tab.
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/velk_camera_studio.h"
#include "app/services/picture_sharing/camera_look.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/presentation/camera/camera_scene.h"
#include "tests/app/presentation/camera/lone_camera_engine.h"
#include "tests/support/quick_items.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace parvolan {
namespace camera_studio_window_test {

using test::findItem;
using test::runUntil;
using test::visibleItem;

// Must match the `device` written inside kScene, because look() reads the engine under this key
// while the panel writes under the one in the scene. If the two differ, the clicks still work but
// every wait on the look runs out.
const QString kStudioDevice = QStringLiteral("key-of-phone");

const QByteArray kScene = R"(
import QtQuick
import Parvolan.Camera
Rectangle {
    color: "#202024"
    VelkCameraStudioPanel { objectName: "panel"; anchors.fill: parent; device: "key-of-phone"; name: "Pixel" }
}
)";

// The parameter is the window's width in pixels, and 560 is where the tests switch from the narrow
// to the wide control names. Input goes in as real mouse and key events on the window, and results
// are read back from the engine through look(), so a passing step has gone through the panel and
// not round it.
class CameraStudioWindowTest : public ::testing::TestWithParam<int> {
protected:
    // The context scope is put in place before the scene loads, since the panel is created during
    // show() and needs the engine by then. A fatal failure here keeps the test body from running.
    void SetUp() override {
        context = std::make_unique<CameraContextScope>(CameraContext{.engine = camera.get()});
        const QString failed = scene.show(kScene, QStringLiteral("camera_studio_window_test.qml"), QSize(GetParam(), 620));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
    // Builds a fresh CameraLook from the engine on each call, so a wait that calls it repeatedly
    // sees the newest state.
    CameraLook look() const { return CameraLook(camera->lookOf(kStudioDevice)); }
    QQuickItem* find(const QString& name) { return findItem(root, name); }
    // The first visible item of that name (the narrow and wide tab rows both exist).
    QQuickItem* shown(const QString& name) {
        QQuickItem* found = nullptr;
        // The outcome of the wait is not checked here: if nothing becomes visible in time, `found`
        // is still null and the caller has to assert on it.
        runUntil([&] {
            found = visibleItem(root, name);
            return found != nullptr;
        });
        return found;
    }
    // The ASSERT leaves only this helper. A null item marks the test as failed, but the caller
    // goes on with its next line.
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
    }
    void openTab(const QString& tab) {
        const bool wide = GetParam() >= 560;
        QQuickItem* chip = shown((wide ? QStringLiteral("studioSideTab_") : QStringLiteral("studioTab_")) + tab);
        ASSERT_TRUE(chip);
        // The narrow chips scroll across as a person would flick them.
        if (QQuickItem* strip = find(QStringLiteral("studioChips")); !wide && strip) {
            // Keeps the scroll within the content: with chips 600 wide in a strip of 380, `most`
            // is 220, so a chip at 300 scrolls to 220 and one at 100 scrolls to 100. When all the
            // chips fit, the difference is negative and max() makes it 0.
            const double most = std::max(0.0, strip->property("contentWidth").toDouble() - strip->width());
            strip->setProperty("contentX", std::min(chip->x(), most));
        }
        click(chip);
        // Returning only once the studio has switched lets the caller look for the new tab's
        // controls straight away.
        ASSERT_TRUE(runUntil([&] { return studio()->tab() == tab; }));
    }
    VelkCameraStudio* studio() { return find(QStringLiteral("panel"))->property("studio").value<VelkCameraStudio*>(); }
    void shot(const QString& name) {
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        // Gives the window time to draw the last change before it is grabbed. Runs without the
        // folder variable have already returned and do not pay for this pause.
        QTest::qWait(250);
        window.grabWindow().save(QStringLiteral("%1/studio-%2-%3.png").arg(QString::fromLocal8Bit(folder)).arg(GetParam()).arg(name));
    }

    // Members are destroyed in reverse order, so the scene goes first, then the context, then the
    // engine that both rely on. Keep this order when adding members.
    test::LoneCameraEngine lone;
    std::unique_ptr<VelkCamera>& camera = lone.engine;
    std::unique_ptr<CameraContextScope> context;
    test::CameraScene scene;
    QQuickWindow& window = scene.window;
    // A reference to the scene's pointer and not a copy, because show() fills it in later, during
    // SetUp.
    QQuickItem*& root = scene.root;
};

// The steps build on one another in a single look: the filter, background, sticker and name stay
// set until the clear button at the end, which therefore has several effects to remove.
TEST_P(CameraStudioWindowTest, EveryTabOpensAndItsControlsReachTheLook) {
    ASSERT_TRUE(studio());
    const bool wide = GetParam() >= 560;
    // Each tab shows an icon of its own beside its label; the wide column is headed by the
    // studio's tile.
    QSet<QString> glyphs;
    for (const char* tab : {"filters", "background", "stickers", "adjust", "frame", "camera"}) {
        QQuickItem* button = shown((wide ? QStringLiteral("studioSideTab_") : QStringLiteral("studioTab_")) + QLatin1String(tab));
        ASSERT_TRUE(button) << tab;
        glyphs.insert(button->property("glyph").toString());
        EXPECT_EQ(button->height(), wide ? 42 : 36) << tab;
    }
    // A set drops duplicates, so six entries for six tabs means that no two share an icon. An
    // empty icon would also count as one entry, hence the separate check that follows.
    EXPECT_EQ(glyphs.size(), 6);
    EXPECT_FALSE(glyphs.contains(QString()));
    QQuickItem* tile = visibleItem(root, QStringLiteral("studioTile"));
    EXPECT_EQ(tile != nullptr, wide);
    if (tile) {
        EXPECT_EQ(tile->size(), QSizeF(34, 34));
    }
    // The mark is looked for just once while it should be absent, since shown() would wait out its
    // whole time limit. After the filter is chosen shown() is used, as the mark may take a moment
    // to appear.
    const QString mark = (wide ? QStringLiteral("studioSideMark_") : QStringLiteral("studioMark_")) + QStringLiteral("filters");
    EXPECT_FALSE(visibleItem(root, mark)) << "nothing changed yet";
    click(shown(QStringLiteral("studioChoice_vivid")));
    ASSERT_TRUE(runUntil([&] { return look().filter() == QLatin1String("vivid"); }));
    EXPECT_TRUE(shown(QStringLiteral("studioSlider_Strength")));
    QQuickItem* dot = shown(mark);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->width(), wide ? 7 : 6);
    if (wide) {
        // The roomy filter tiles: 6 apart across, 12 between rows.
        QQuickItem* first = shown(QStringLiteral("studioChoice_none"));
        QQuickItem* second = shown(QStringLiteral("studioChoice_vivid"));
        // The tile of the second row is found by position, so the test need not know how many fit
        // across: it is the first of the four names whose top lies lower than the first tile's.
        QQuickItem* below = nullptr;
        for (const char* name : {"warm", "cool", "cinema", "golden"})
            if (QQuickItem* tile = shown(QStringLiteral("studioChoice_") + QLatin1String(name)); tile && tile->y() > first->y())
                if (!below)
                    below = tile;
        ASSERT_TRUE(first && second && below);
        // The gap is the distance from one tile's right edge to the next one's left: with a first
        // tile at 0 and 100 wide, the second has to start at 106.
        EXPECT_EQ(second->x() - first->x() - first->width(), 6);
        EXPECT_EQ(below->y() - first->y() - first->height(), 12);
    }
    shot(QStringLiteral("filters"));

    openTab(QStringLiteral("background"));
    // What is behind the person: a tile per kind, its icon over its label, larger when roomy; a
    // click on one makes it the background's kind.
    for (const char* kind : {"off", "blur", "portrait", "spotlight", "colorPop", "scene", "color", "photo"}) {
        QQuickItem* kindTile = shown(QStringLiteral("studioChoice_") + QLatin1String(kind));
        ASSERT_TRUE(kindTile) << kind;
        EXPECT_EQ(kindTile->size(), wide ? QSizeF(100, 86) : QSizeF(76, 70)) << kind;
        EXPECT_FALSE(kindTile->property("glyph").toString().isEmpty()) << kind;
    }
    // Neighbours in this list differ, so no wait is met by the value left from the click before.
    // The scene kind comes last because the sunset tile is clicked next.
    for (const char* kind : {"blur", "colorPop", "off", "scene"}) {
        click(shown(QStringLiteral("studioChoice_") + QLatin1String(kind)));
        ASSERT_TRUE(runUntil([&] { return look().background() == QLatin1String(kind); })) << kind;
        EXPECT_TRUE(shown(QStringLiteral("studioChoice_") + QLatin1String(kind))->property("selected").toBool()) << kind;
    }
    click(shown(QStringLiteral("studioScene_sunset")));
    ASSERT_TRUE(runUntil([&] { return look().scene() == QLatin1String("sunset"); }));
    shot(QStringLiteral("background"));

    openTab(QStringLiteral("stickers"));
    click(shown(QStringLiteral("studioChoice_crown")));
    ASSERT_TRUE(runUntil([&] { return look().sticker() == QLatin1String("crown"); }));
    shot(QStringLiteral("stickers"));

    openTab(QStringLiteral("adjust"));
    // Touch up carries the face before its label; a slider given no icon shows none.
    const auto iconOf = [&](const char* label) -> QQuickItem* {
        QQuickItem* slider = shown(QStringLiteral("studioSlider_") + QLatin1String(label));
        return slider ? visibleItem(slider->parentItem(), QStringLiteral("studioSliderIcon")) : nullptr;
    };
    // iconOf() gives null both for a slider without an icon and for a missing slider. Making sure
    // that both sliders are there first keeps the null expected for Grain meaningful.
    ASSERT_TRUE(shown(QStringLiteral("studioSlider_Grain")));
    ASSERT_TRUE(shown(QStringLiteral("studioSlider_Touch up")));
    EXPECT_EQ(iconOf("Grain"), nullptr);
    ASSERT_TRUE(iconOf("Touch up"));
    EXPECT_EQ(iconOf("Touch up")->property("glyph").toString(), QStringLiteral("\uE87C"));
    shot(QStringLiteral("adjust"));

    openTab(QStringLiteral("frame"));
    QQuickItem* name = shown(QStringLiteral("studioName"));
    click(name);
    // The space typed at the end must not reach the look, which is expected to hold just "Ann".
    // The click before this gives the field the keyboard.
    for (const char key : {'A', 'n', 'n', ' '})
        QTest::keyClick(&window, key);
    ASSERT_TRUE(runUntil([&] { return look().name() == QLatin1String("Ann"); }));
    click(shown(QStringLiteral("studioToggle_Clock")));
    ASSERT_TRUE(runUntil([&] { return look().clock(); }));
    click(shown(QStringLiteral("studioChoice_rec")));
    ASSERT_TRUE(runUntil([&] { return look().border() == QLatin1String("rec"); }));
    shot(QStringLiteral("frame"));

    openTab(QStringLiteral("camera"));
    click(shown(QStringLiteral("studioTurn")));
    ASSERT_TRUE(runUntil([&] { return look().turns() == 1; }));
    EXPECT_FALSE(visibleItem(root, QStringLiteral("studioFocusManual"))) << "this camera says it has no manual focus";
    shot(QStringLiteral("camera"));

    click(shown(GetParam() >= 560 ? QStringLiteral("studioClearAllWide") : QStringLiteral("studioClearAll")));
    ASSERT_TRUE(runUntil([&] { return !look().hasEffects(); }));
    EXPECT_EQ(look().turns(), 1) << "clearing keeps the orientation";
}

// One width on each side of 560, so both branches of every `wide` choice are run.
INSTANTIATE_TEST_SUITE_P(NarrowAndWide, CameraStudioWindowTest, ::testing::Values(400, 640));

} // namespace camera_studio_window_test
} // namespace parvolan
