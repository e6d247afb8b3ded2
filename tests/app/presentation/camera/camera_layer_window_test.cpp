// Where no floating window can be opened, a device's camera opens over the main window: in a
// card inset from the window's edges, which fades and grows in, takes every click over the
// window while it is shown, and shrinks away before it goes when the person closes it.
// PARVOLAN_TEST_SHOTS names a folder for a screenshot of the card.
#include "app/presentation/camera/camera_context.h"
#include "tests/app/presentation/camera/camera_scene.h"
#include "tests/app/presentation/camera/lone_camera_engine.h"
#include "tests/support/quick_items.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace parvolan {
namespace camera_layer_window_test {

using test::CameraScene;
using test::findItem;
using test::runUntil;

const QByteArray kScene = R"(
import QtQuick
import Parvolan.Camera
Rectangle {
    property int below: 0
    color: "#202024"
    MouseArea { anchors.fill: parent; onClicked: parent.below += 1 }
    VelkCameraLayer {}
}
)";

class CameraLayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No floating windows in this run: the viewer goes over the main window.
        context = std::make_unique<CameraContextScope>(CameraContext{.engine = lone.engine.get(), .requests = &requests});
        const QString failed = scene.show(kScene, QStringLiteral("camera_layer_window_test.qml"), QSize(900, 640));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        // The page takes the keyboard as it opens.
        window.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        layer = findItem(root, QStringLiteral("cameraLayer"));
        card = findItem(root, QStringLiteral("cameraCard"));
        ASSERT_TRUE(layer && card);
        QObject::connect(card, &QQuickItem::scaleChanged, card, [this] { scales.append(card->scale()); });
        QObject::connect(card, &QQuickItem::opacityChanged, card, [this] { opacities.append(card->opacity()); });
    }
    void TearDown() override { scene.made.reset(); }

    test::LoneCameraEngine lone;
    CameraPageRequests requests;
    std::unique_ptr<CameraContextScope> context;
    CameraScene scene;
    QQuickWindow& window = scene.window;
    QQuickItem*& root = scene.root;
    QQuickItem* layer = nullptr;
    QQuickItem* card = nullptr;
    QList<double> scales;
    QList<double> opacities;
};

TEST_F(CameraLayerWindowTest, TheViewerComesInACardThatFadesAndGrowsInAndShrinksAwayWhenClosed) {
    EXPECT_FALSE(layer->isVisible());
    requests.open(QStringLiteral("key-of-phone"), QStringLiteral("Pixel"));
    QQuickItem* page = nullptr;
    ASSERT_TRUE(runUntil([&] { return (page = findItem(root, QStringLiteral("cameraViewerPage"))) != nullptr; }));
    ASSERT_TRUE(runUntil([&] { return card->scale() == 1.0 && card->opacity() == 1.0; }));
    // It grew from 0.97 and faded in through the values between.
    ASSERT_FALSE(scales.isEmpty());
    const double smallest = *std::min_element(scales.begin(), scales.end());
    EXPECT_GE(smallest, 0.97 - 1e-9);
    EXPECT_LT(smallest, 0.99);
    EXPECT_TRUE(std::any_of(opacities.begin(), opacities.end(), [](double o) { return o > 0 && o < 1; }))
        << "the card fades in rather than appearing at once";

    // The card stands 18 in from every edge, the page fills it, and its edge is rounded.
    const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    EXPECT_EQ(box, QRectF(18, 18, 900 - 36, 640 - 36));
    EXPECT_EQ(page->width(), card->width());
    EXPECT_EQ(page->height(), card->height());
    QQuickItem* edge = findItem(card, QStringLiteral("cameraCardEdge"));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->property("radius").toDouble(), 22);

    if (const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS"); !folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        window.grabWindow().save(QString::fromLocal8Bit(folder) + QStringLiteral("/camera-card.png"));
    }

    // A click on the picture shows the focus ring there, even on a camera that cannot focus on a
    // point: the person sees where they clicked.
    QQuickItem* ring = findItem(page, QStringLiteral("cameraFocusRing"));
    ASSERT_TRUE(ring);
    EXPECT_FALSE(ring->isVisible());
    QQuickItem* picture = findItem(page, QStringLiteral("cameraPicture"));
    ASSERT_TRUE(picture);
    const QPointF spot = picture->mapToScene(QPointF(picture->width() * 0.12, picture->height() * 0.3));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, spot.toPoint());
    ASSERT_TRUE(runUntil([&] { return ring->isVisible(); }));
    const QPointF centre = ring->mapToScene(QPointF(ring->width() / 2, ring->height() / 2));
    EXPECT_NEAR(centre.x(), spot.x(), 1.5);
    EXPECT_NEAR(centre.y(), spot.y(), 1.5);
    // It shrinks from 92 towards 70 and then fades away.
    EXPECT_LE(ring->width(), 92);
    ASSERT_TRUE(runUntil([&] { return ring->width() < 70.5; }));
    ASSERT_TRUE(runUntil([&] { return !ring->isVisible(); }));

    // The window under it takes no click, not even beside the card.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    QTest::qWait(50);
    EXPECT_EQ(root->property("below").toInt(), 0);

    // Escape closes the viewer: the card shrinks back towards 0.97 while it fades, and only then goes.
    double scaleAtLeaving = -1;
    QObject::connect(layer, &QQuickItem::visibleChanged, layer, [&] {
        if (!layer->isVisible())
            scaleAtLeaving = card->scale();
    });
    scales.clear();
    page->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !layer->isVisible(); }));
    EXPECT_LT(scaleAtLeaving, 0.975) << "the card was still whole when it went";
    EXPECT_TRUE(std::any_of(scales.begin(), scales.end(), [](double s) { return s > 0.975 && s < 1; }))
        << "it shrank through the values between";
    EXPECT_FALSE(findItem(root, QStringLiteral("cameraViewerPage")));

    // A click reaches the window again once the card is gone.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    ASSERT_TRUE(runUntil([&] { return root->property("below").toInt() == 1; }));
}

} // namespace camera_layer_window_test
} // namespace parvolan
