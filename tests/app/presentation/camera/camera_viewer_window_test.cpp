// The camera viewer page in a real window over a watched phone camera (two engines on a loopback
// web socket, the phone's camera spoken by its scripted host): the focus ring flashes again when
// the phone says its focus locked, and on a narrow window the bottom bar's row scrolls inside its
// glass instead of running past it.
#include "app/core/async/detached.h"
#include "app/presentation/camera/camera_context.h"
#include "tests/app/presentation/camera/camera_scene.h"
#include "tests/app/services/picture_sharing/camera_devices.h"
#include "tests/support/quick_items.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace parvolan {
namespace camera_viewer_window_test {

using test::findItem;
using test::runUntil;

const QByteArray kScene = R"(
import QtQuick
import Parvolan.Camera
Rectangle {
    color: "#202024"
    VelkCameraViewerPage { anchors.fill: parent; device: "key-of-phone"; name: "Pixel" }
}
)";

class CameraViewerWindowTest : public ::testing::Test, protected test::WatchedPhone {
protected:
    void SetUp() override {
        // Four zoom steps, two lenses and the light: the fullest bar a camera can give.
        link(QVariantMap{{QStringLiteral("lenses"), QVariantList{"back", "front"}},
                         {QStringLiteral("tapFocus"), true},
                         {QStringLiteral("torch"), true},
                         {QStringLiteral("minZoom"), 0.5},
                         {QStringLiteral("maxZoom"), 10.0}});
        if (HasFatalFailure())
            return;
        context = std::make_unique<CameraContextScope>(
            CameraContext{.engine = computer->engine.get(), .actions = computer->actions.get()});
    }
    void TearDown() override { scene.made.reset(); }

    // Opens the page at `width` and waits until the phone's picture is there.
    void open(int width) {
        const QString failed = scene.show(kScene, QStringLiteral("camera_viewer_window_test.qml"), QSize(width, 560));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        const CameraWatch* watch = nullptr;
        ASSERT_TRUE(runUntil([&] {
            watch = computer->engine->watching(kPhone);
            return watch && watch->state == CameraState::live && watch->view;
        }));
        computer->host.cameraEvent({{QStringLiteral("view"), *watch->view}, {QStringLiteral("w"), 640}, {QStringLiteral("h"), 480}});
        ASSERT_TRUE(runUntil([&] {
            QQuickItem* shutter = findItem(scene.root, QStringLiteral("cameraShutter"));
            return shutter && shutter->isVisible();
        }));
    }

    std::unique_ptr<CameraContextScope> context;
    test::CameraScene scene;
};

TEST_F(CameraViewerWindowTest, TheRingFlashesAgainWhenThePhoneSaysItsFocusLocked) {
    open(900);
    QQuickItem* ring = findItem(scene.root, QStringLiteral("cameraFocusRing"));
    QQuickItem* picture = findItem(scene.root, QStringLiteral("cameraPicture"));
    ASSERT_TRUE(ring && picture);
    const QPointF spot = picture->mapToScene(QPointF(picture->width() * 0.2, picture->height() * 0.3));
    QTest::mouseClick(&scene.window, Qt::LeftButton, Qt::NoModifier, spot.toPoint());
    ASSERT_TRUE(runUntil([&] { return ring->isVisible(); }));
    // Past its first quarter the ring has shrunk to 70; then the phone's camera locks its focus.
    ASSERT_TRUE(runUntil([&] { return ring->property("t").toDouble() > 0.3; }));
    EXPECT_NEAR(ring->width(), 70, 0.01);
    // A phone's application tells its focus state in words.
    const QJsonObject locked{{QStringLiteral("type"), QStringLiteral("focused")},
                             {QStringLiteral("stream"), *computer->engine->watching(kPhone)->stream},
                             {QStringLiteral("state"), QStringLiteral("locked")}};
    ASSERT_TRUE(phoneEnd->sendText(QString::fromUtf8(QJsonDocument(locked).toJson(QJsonDocument::Compact))));
    ASSERT_TRUE(runUntil([&] { return ring->property("focusNow").toString() == QLatin1String("locked"); }));
    // It takes up again from 0.55 (not from the start: it does not grow again), in the lock's colour.
    EXPECT_NEAR(ring->property("t").toDouble(), 0.55, 0.05);
    EXPECT_NEAR(ring->width(), 70, 0.01);
    EXPECT_EQ(ring->property("tint").value<QColor>(), QColor(QStringLiteral("#FFD54F")));
    ASSERT_TRUE(runUntil([&] { return !ring->isVisible(); }));
}

TEST_F(CameraViewerWindowTest, OnANarrowWindowTheBarsRowScrollsInsideItsGlass) {
    open(360);
    QQuickItem* scroll = findItem(scene.root, QStringLiteral("cameraBarScroll"));
    ASSERT_TRUE(scroll);
    // The lens, the zoom chips and the light come with the camera's info, just after the picture.
    const auto room = [&] { return scroll->property("contentWidth").toDouble() - scroll->width(); };
    ASSERT_TRUE(runUntil([&] { return room() > 0; })) << scroll->property("contentWidth").toDouble() << " in " << scroll->width();
    EXPECT_TRUE(scroll->property("interactive").toBool());
    // The glass keeps 16 from each side; the row inside, wider, scrolls.
    const QRectF glass = scroll->parentItem()->mapRectToScene(QRectF(0, 0, scroll->parentItem()->width(), scroll->parentItem()->height()));
    EXPECT_GE(glass.left(), 16 - 0.5);
    EXPECT_LE(glass.right(), 360 - 16 + 0.5);
    // The groups are set apart: before the zoom chips, the shutter and the studio button.
    int dividers = 0;
    for (QQuickItem* child : findItem(scroll, QStringLiteral("cameraShutter"))->parentItem()->childItems())
        if (child->objectName() == QLatin1String("cameraBarDivider") && child->isVisible())
            ++dividers;
    EXPECT_EQ(dividers, 3);
    // The studio button at the far end is reached by scrolling to it.
    scroll->setProperty("contentX", room());
    QQuickItem* studio = findItem(scroll, QStringLiteral("cameraStudioButton"));
    ASSERT_TRUE(studio);
    const QRectF button = studio->mapRectToScene(QRectF(0, 0, studio->width(), studio->height()));
    EXPECT_LE(button.right(), glass.right() + 0.5);
}

} // namespace camera_viewer_window_test
} // namespace parvolan
