// The studio in a window of its own beside a camera's window, over a watched phone camera (two
// engines on a loopback web socket, the phone spoken by its scripted host): the viewer's studio
// button opens it under its own key and title, at its own size, while the viewer shows no studio
// of its own; a choice in it becomes the device's look; Escape in the viewer closes it, and
// closing the camera window takes it along.
#include "app/core/async/detached.h"
#include "app/platform/velk_windows.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/velk_camera_windows.h"
#include "app/presentation/screen/screen_context.h"
#include "app/services/picture_sharing/camera_look.h"
#include "tests/app/services/picture_sharing/camera_devices.h"
#include "tests/support/quick_items.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace parvolan {
namespace camera_studio_float_window_test {

using test::runUntil;
using test::visibleItem;

const QByteArray kOpener = R"(
import QtQuick
import Parvolan.Camera
VelkCameraRequests {}
)";

class CameraStudioFloatWindowTest : public ::testing::Test, protected test::WatchedPhone {
protected:
    void SetUp() override {
        link(QVariantMap{{QStringLiteral("lenses"), QVariantList{"back"}}});
        if (HasFatalFailure())
            return;
        screenScope = std::make_unique<ScreenContextScope>(ScreenContext{.windows = &windows});
        cameraScope = std::make_unique<CameraContextScope>(
            CameraContext{.engine = computer->engine.get(), .actions = computer->actions.get()});
        QQmlComponent component(&qml);
        component.setData(kOpener, QUrl(QStringLiteral("qrc:/camera_studio_float_window_test.qml")));
        opener.reset(component.create());
        ASSERT_TRUE(opener) << component.errorString().toStdString();
    }
    void TearDown() override {
        windows.close(VelkCameraWindows::cameraKey(kPhone));
        runUntil([&] { return windows.open().isEmpty(); });
        opener.reset();
    }

    QQuickWindow* windowOf(const QString& key) const {
        const std::optional<VelkFloat> open = windows.of(key);
        return open ? open->window.data() : nullptr;
    }
    static QQuickItem* shown(QQuickWindow* window, const QString& name) {
        QQuickItem* found = nullptr;
        runUntil([&] { return (found = visibleItem(window->contentItem(), name)) != nullptr; });
        return found;
    }
    static void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, at);
    }

    VelkWindows windows;
    std::unique_ptr<ScreenContextScope> screenScope;
    std::unique_ptr<CameraContextScope> cameraScope;
    QQmlEngine qml;
    std::unique_ptr<QObject> opener;
};

TEST_F(CameraStudioFloatWindowTest, TheStudioOpensInItsOwnWindowReachesTheLookAndClosesWithTheCamera) {
    const QString cameraKey = VelkCameraWindows::cameraKey(kPhone);
    const QString studioKey = VelkCameraWindows::studioKey(kPhone);
    QMetaObject::invokeMethod(opener.get(), "openWindow", Q_ARG(QString, kPhone), Q_ARG(QString, QStringLiteral("Pixel")),
                              Q_ARG(double, 1512), Q_ARG(double, 982));
    ASSERT_TRUE(runUntil([&] { return windows.isOpen(cameraKey); }));
    QQuickWindow* camera = windowOf(cameraKey);
    camera->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(camera));
    // The viewer watches the phone; its host view decodes a first picture.
    ASSERT_TRUE(runUntil([&] {
        const CameraWatch* watch = computer->engine->watching(kPhone);
        return watch && watch->state == CameraState::live && watch->view;
    }));
    computer->host.cameraEvent({{QStringLiteral("view"), *computer->engine->watching(kPhone)->view},
                                {QStringLiteral("w"), 640},
                                {QStringLiteral("h"), 480}});
    QQuickItem* studioButton = shown(camera, QStringLiteral("cameraStudioButton"));
    ASSERT_TRUE(studioButton);

    click(studioButton);
    ASSERT_TRUE(runUntil([&] { return windows.isOpen(studioKey); }));
    EXPECT_EQ(windows.of(studioKey)->title, QStringLiteral("Pixel studio"));
    QQuickWindow* studio = windowOf(studioKey);
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->size(), QSize(760, 620));
    const VelkWindows::Options options = VelkCameraWindows::studioOptions(kPhone, QStringLiteral("Pixel"));
    EXPECT_EQ(options.minimumSize, QSize(560, 440));
    EXPECT_EQ(options.place, VelkFloatPlace::BesideFloat);
    EXPECT_EQ(options.beside, cameraKey);
    EXPECT_EQ(options.chrome, VelkFloatChrome::Window);
    EXPECT_TRUE(studioButton->property("active").toBool()) << "the viewer's button shows the studio open";
    EXPECT_EQ(visibleItem(camera->contentItem(), QStringLiteral("cameraStudio")), nullptr) << "no second studio in the viewer";

    // A filter chosen in the studio window is the phone's look.
    studio->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(studio));
    click(shown(studio, QStringLiteral("studioChoice_vivid")));
    ASSERT_TRUE(runUntil([&] { return CameraLook(computer->engine->lookOf(kPhone)).filter() == QLatin1String("vivid"); }));

    // Escape in the viewer closes the studio, not the viewer; the viewer's studio button opens
    // it again, and then it goes with the camera window.
    camera->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(camera));
    QTest::keyClick(camera, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !windows.isOpen(studioKey); }));
    EXPECT_TRUE(windows.isOpen(cameraKey));
    click(studioButton);
    ASSERT_TRUE(runUntil([&] { return windows.isOpen(studioKey); }));
    click(shown(camera, QStringLiteral("cameraViewerClose")));
    EXPECT_TRUE(runUntil([&] { return !windows.isOpen(cameraKey) && !windows.isOpen(studioKey); }));
}

} // namespace camera_studio_float_window_test
} // namespace parvolan
