#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan {
namespace device_frame_test {

using test::findItem;
using test::runUntil;

// An iPhone 13 reporting its screen turned on its side, drawn around a white picture; the keys it
// presses are written down.
const QByteArray kScene = R"(
import QtQuick
import Parvolan.Live
Item {
    width: 900; height: 600
    property var pressed: []
    Rectangle { anchors.fill: parent; color: "#202020" }
    VelkDeviceFrame {
        objectName: "frame"
        anchors.fill: parent
        anchors.margins: 40
        aspect: 2532 / 1170
        look: ({ screenW: 2532, screenH: 1170, rotation: 1, model: "iPhone 13", maker: "Apple" })
        model: "Ana's phone"
        keysEnabled: true
        onKeyPressed: name => parent.pressed = parent.pressed.concat([name])
        Rectangle { objectName: "picture"; anchors.fill: parent; color: "white" }
    }
}
)";

// A computer drawn as a laptop around a white picture.
const QByteArray kLaptopScene = R"(
import QtQuick
import Parvolan.Live
Item {
    width: 900; height: 600
    Rectangle { anchors.fill: parent; color: "#202020" }
    VelkLaptopFrame {
        anchors.fill: parent
        anchors.margins: 40
        Rectangle { objectName: "picture"; anchors.fill: parent; color: "white" }
    }
}
)";

void saveShot(const QImage& shot, const QString& name) {
    if (const QString folder = qEnvironmentVariable("PARVOLAN_TEST_SHOTS"); !folder.isEmpty()) {
        QDir().mkpath(folder);
        shot.save(folder + QLatin1Char('/') + name);
    }
}

class DeviceFrameTest : public ::testing::Test {
protected:
    void SetUp() override { show(kScene); }
    void show(const QByteArray& scene) {
        made.reset();
        window.resize(900, 600);
        QQmlComponent component(&engine);
        component.setData(scene, QUrl(QStringLiteral("qrc:/device_frame_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void click(QQuickItem* item) {
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
    }
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

TEST_F(DeviceFrameTest, ATurnedPhoneHasItsKeysOnTopItsNotchOnTheLeftAndOnlyNamedKeysPress) {
    QQuickItem* picture = findItem(root, "picture");
    QQuickItem* power = findItem(root, "deviceKey_power");
    QQuickItem* ring = findItem(root, "deviceKey_switch");
    ASSERT_TRUE(picture && power && ring);
    const QRectF screen = picture->mapRectToScene(picture->boundingRect());
    const QRectF powerAt = power->mapRectToScene(power->boundingRect());
    // Turned once, the right edge is the top: the power key stands above the screen, the left
    // edge's keys below it.
    EXPECT_LT(powerAt.bottom(), screen.top());
    EXPECT_GT(ring->mapRectToScene(ring->boundingRect()).top(), screen.bottom());
    EXPECT_GT(screen.width() / screen.height(), 2.0);

    click(power);
    click(ring);
    ASSERT_TRUE(runUntil([&] { return !root->property("pressed").toList().isEmpty(); }));
    QTest::qWait(50);
    EXPECT_EQ(root->property("pressed").toStringList(), QStringList{"power"});

    // The notch is painted over the picture along its left edge; the middle shows the picture.
    QImage shot;
    ASSERT_TRUE(runUntil([&] {
        shot = window.grabWindow();
        const QPoint notch(int(screen.left() + screen.width() * 0.01), int(screen.center().y()));
        return !shot.isNull() && qGray(shot.pixel(notch)) < 40;
    }));
    EXPECT_GT(qGray(shot.pixel(screen.center().toPoint())), 220);
    // Round corners: the screen's very corner is the bezel's black.
    EXPECT_LT(qGray(shot.pixel(QPoint(int(screen.left()) + 1, int(screen.top()) + 1))), 40);
    saveShot(shot, QStringLiteral("device-frame-turned-iphone.png"));
}

TEST_F(DeviceFrameTest, ALaptopHangsItsCameraHousingOverTheTopMiddleOfItsScreen) {
    show(kLaptopScene);
    QQuickItem* picture = findItem(root, "picture");
    ASSERT_TRUE(picture);
    const QRectF screen = picture->mapRectToScene(picture->boundingRect());
    // 16:10 of the lid less its face and bezels, standing on the base below.
    EXPECT_GT(screen.width() / screen.height(), 1.5);
    EXPECT_LT(screen.bottom(), 560);
    QImage shot;
    ASSERT_TRUE(runUntil([&] {
        shot = window.grabWindow();
        return !shot.isNull() && qGray(shot.pixel(QPoint(int(screen.center().x()), int(screen.top()) + 2))) < 40;
    }));
    EXPECT_GT(qGray(shot.pixel(screen.center().toPoint())), 220);
    // Beside the housing the picture shows.
    EXPECT_GT(qGray(shot.pixel(QPoint(int(screen.left() + screen.width() * 0.25), int(screen.top()) + 2))), 220);
    saveShot(shot, QStringLiteral("device-frame-laptop.png"));
}

} // namespace device_frame_test
} // namespace parvolan
