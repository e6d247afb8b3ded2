#include "app/presentation/live/live_context.h"
#include "app/presentation/live/velk_sound_math.h"
#include "app/services/live/live_things.h"

#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/test_live_thing.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace parvolan {
namespace device_tray_test {

using test::findItem;
using test::runUntil;
using test::TestLiveThing;

// A device's tray, its picture and the live line over a registry with the test's live thing.
const QByteArray kScene = R"(
import QtQuick
import Parvolan.Live
Item {
    width: 700; height: 700
    VelkDeviceTray { objectName: "tray"; width: 600; fingerprint: "p1"; name: "Samsung Galaxy S23" }
    VelkDeviceHero { objectName: "hero"; y: 200; width: 120; height: 248; fingerprint: "p1"; name: "Samsung Galaxy S23" }
    VelkLiveLine { objectName: "line"; y: 600; width: 600 }
    VelkDeviceLiveGlyphs { objectName: "glyphs"; x: 200; y: 200; fingerprint: "p1" }
}
)";

class DeviceTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        things.add(thing);
        context = std::make_unique<LiveContextScope>(LiveContext{.things = &things});
        window.resize(700, 700);
        makeScene();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The scene (again), over the context current now.
    void makeScene() {
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/device_tray_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
    }
    QQuickItem* find(const QString& name) { return findItem(root, name); }
    // PARVOLAN_TEST_SHOTS names a folder for the screenshots.
    void shot(const QString& name) {
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        QTest::qWait(300);
        window.grabWindow().save(QString::fromLocal8Bit(folder) + QStringLiteral("/live-") + name + QStringLiteral(".png"));
    }
    void click(QQuickItem* item) {
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
    }

    LiveThings things;
    std::shared_ptr<TestLiveThing> thing = std::make_shared<TestLiveThing>(DeviceAbility::Screen, "Screen");
    std::unique_ptr<LiveContextScope> context;
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

TEST_F(DeviceTrayTest, ARegisteredThingShowsStartsAndStopEverythingStopsIt) {
    // The offered thing is a tile whose click reaches its feature; the picture becomes a button.
    QQuickItem* tile = find("abilityTile:screen");
    ASSERT_TRUE(tile && tile->isVisible());
    // One tile alone in a 600 wide tray is as wide as the tiles' cap.
    EXPECT_EQ(tile->width(), 240);
    QQuickItem* hero = find("hero");
    ASSERT_TRUE(hero);
    EXPECT_EQ(findItem(hero, "lockHint")->property("text").toString(), "Click to work it");
    EXPECT_FALSE(find("line")->isVisible()) << "nothing is live yet";
    EXPECT_FALSE(find("glyphs")->isVisible()) << "nothing is live yet";
    click(tile);
    ASSERT_TRUE(runUntil([&] { return thing->on(); }));
    EXPECT_EQ(thing->acts, 1);
    ASSERT_TRUE(runUntil([&] { return findItem(find("abilityTile:screen"), "abilityDetail")->property("text") == "Live"; }));

    // What this computer lends the device shows as a card with its own stop.
    thing->lend(QStringLiteral("Galaxy S23 sees the screen"));
    ASSERT_TRUE(runUntil([&] { return find("lendCard") != nullptr; }));
    // The sidebar's glyphs: one for the running thing, one for the lend, and their words.
    QQuickItem* glyphs = find("glyphs");
    ASSERT_TRUE(runUntil([&] { return glyphs->isVisible(); }));
    EXPECT_TRUE(findItem(glyphs, "liveGlyph:screen"));
    EXPECT_TRUE(findItem(glyphs, "liveLendGlyph"));
    EXPECT_EQ(glyphs->property("spokenName").toString(), "Screen on, Galaxy S23 sees the screen");
    shot(QStringLiteral("tray-live"));

    // The live line names the device shortly; "Stop all" stops the thing and its lend.
    QQuickItem* line = find("line");
    // Clicked once it has grown to its height.
    ASSERT_TRUE(runUntil([&] { return line->isVisible() && line->height() >= find("liveLineCard")->height(); }));
    EXPECT_EQ(find("liveLineText")->property("text").toString(), "Live: Galaxy S23");
    // What a feature adds follows the names.
    thing->noteOnLine(QStringLiteral("2 play together, 40 ms"));
    EXPECT_EQ(find("liveLineText")->property("text").toString(), "Live: Galaxy S23  \u00b7  2 play together, 40 ms");
    click(find("liveLineStopAll"));
    ASSERT_TRUE(runUntil([&] { return !thing->on() && !thing->lending(); }));
    EXPECT_EQ(thing->stops, 1);
    ASSERT_TRUE(runUntil([&] { return !line->isVisible() && find("lendCard") == nullptr; }));
    EXPECT_TRUE(runUntil([&] { return !glyphs->isVisible(); }));
}

// A running tile fills from where it was clicked and moves its bars with its point's live
// level; the lend card's bars take the same level; a stopped tile drains.
TEST_F(DeviceTrayTest, ALiveTileAndItsLendMoveWithTheLevelOfTheirSound) {
    QQuickItem* tile = find("abilityTile:screen");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->property("fill").toDouble(), 0.0);
    const QPoint at = tile->mapToScene(QPointF(30, 20)).toPoint();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(runUntil([&] { return thing->on(); }));
    EXPECT_EQ(tile->property("origin").toPointF(), QPointF(30, 20));
    // It fills over time, not at once.
    EXPECT_TRUE(runUntil([&] {
        const double fill = find("abilityTile:screen")->property("fill").toDouble();
        return fill > 0.0 && fill < 1.0;
    }, 3000));
    ASSERT_TRUE(runUntil([&] { return find("abilityTile:screen")->property("fill").toDouble() == 1.0; }, 3000));

    // Without a level id the running tile glows; with one it shows bars at that level.
    EXPECT_TRUE(findItem(tile, "abilityLiveDot")->isVisible());
    thing->sound(QStringLiteral("p1/sound"), 0.6);
    thing->lend(QStringLiteral("Galaxy S23 is hearing your sound"));
    ASSERT_TRUE(runUntil([&] { return find("lendCardBars") != nullptr; }));
    tile = find("abilityTile:screen");
    ASSERT_TRUE(runUntil([&] { return findItem(tile, "abilityLiveBars")->isVisible(); }));
    EXPECT_FALSE(findItem(tile, "abilityLiveDot")->isVisible());
    EXPECT_DOUBLE_EQ(tile->property("level").toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(findItem(tile, "abilityLiveBars")->property("level").toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(find("lendCardBars")->property("level").toDouble(), 0.6);
    thing->sound(QStringLiteral("p1/sound"), 0.2);
    EXPECT_DOUBLE_EQ(find("lendCardBars")->property("level").toDouble(), 0.2);
    EXPECT_DOUBLE_EQ(find("abilityTile:screen")->property("level").toDouble(), 0.2);

    // Clicked once the line has grown to its height.
    ASSERT_TRUE(runUntil([&] { return find("line")->isVisible() && find("line")->height() >= find("liveLineCard")->height(); }));
    click(find("liveLineStopAll"));
    ASSERT_TRUE(runUntil([&] { return !thing->on(); }));
    EXPECT_TRUE(runUntil([&] {
        const double fill = find("abilityTile:screen")->property("fill").toDouble();
        return fill > 0.0 && fill < 1.0;
    }, 3000));
    ASSERT_TRUE(runUntil([&] { return find("abilityTile:screen")->property("fill").toDouble() == 0.0; }, 3000));
}

TEST(SoundMathTile, TheFillReachesTheFarthestCornerAndTheWavesRiseWithTheLevel) {
    // From the middle of the left edge of a 200 x 100 tile the farthest corners are on the right.
    EXPECT_DOUBLE_EQ(VelkSoundMath::tileFillRadius(200, 100, 50, 50, 1), std::hypot(150, 50));
    EXPECT_DOUBLE_EQ(VelkSoundMath::tileFillRadius(200, 100, 50, 50, 0.5), std::hypot(150, 50) / 2);
    const QVariantList quiet = VelkSoundMath::tileWave(240, 100, 0, 0, 1, 0);
    const QVariantList loud = VelkSoundMath::tileWave(240, 100, 0, 1, 1, 0);
    ASSERT_EQ(quiet.size(), 50);
    EXPECT_DOUBLE_EQ(quiet[0].toDouble(), 0);
    EXPECT_DOUBLE_EQ(quiet[48].toDouble(), 240);
    // At t 0 the first crest point sits on the base line: 0.8 H when silent, 0.64 H when loud.
    EXPECT_DOUBLE_EQ(quiet[1].toDouble(), 80);
    EXPECT_DOUBLE_EQ(loud[1].toDouble(), 64);
    // The back layer sits 4 lower and starts further on its sine.
    const QVariantList back = VelkSoundMath::tileWave(240, 100, 0, 0, 1, 1);
    EXPECT_NEAR(back[1].toDouble(), std::sin(1.3) * 2 + 80 + 4, 1e-9);
    // Not alive yet: a flat line at the base.
    const QVariantList idle = VelkSoundMath::tileWave(240, 100, 3, 1, 0, 0);
    for (int i = 1; i < idle.size(); i += 2)
        EXPECT_DOUBLE_EQ(idle[i].toDouble(), 80);
}

TEST_F(DeviceTrayTest, WithNothingOfferedTheTrayTakesNoRoomAndThePictureIsNoButton) {
    QQuickItem* tray = find("tray");
    ASSERT_TRUE(tray);
    QMetaObject::invokeMethod(tray, [tray] { tray->setProperty("fingerprint", QStringLiteral("p2")); });
    thing->start(QStringLiteral("p1"), QStringLiteral("Pixel 8"));
    ASSERT_TRUE(runUntil([&] { return !tray->isVisible() && tray->implicitHeight() == 0; }));
    QQuickItem* hero = find("hero");
    QMetaObject::invokeMethod(hero, [hero] { hero->setProperty("fingerprint", QStringLiteral("p2")); });
    ASSERT_TRUE(runUntil([&] { return !findItem(hero, "lockHint")->isVisible(); }));
}

// The picture takes the shape of the screen the watched device reported.
TEST_F(DeviceTrayTest, ThePictureTakesTheReportedScreen) {
    QQuickItem* hero = find("hero");
    ASSERT_TRUE(runUntil([&] { return findItem(hero, "deviceFrame") != nullptr; }));
    const double before = findItem(hero, "deviceFrame")->property("aspect").toDouble();
    ASSERT_NE(before, 1.0) << "the name's preset is no square";

    thing->deviceLook = QJsonObject{{"screenW", 1000}, {"screenH", 1000}, {"kind", "phone"}};
    thing->start(QStringLiteral("p1"), QStringLiteral("Samsung Galaxy S23"));
    QQuickItem* frame = findItem(hero, "deviceFrame");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(runUntil([&] { return frame->property("aspect").toDouble() == 1.0; }))
        << "the square screen the device reported";
}

} // namespace device_tray_test
} // namespace parvolan
