// The picture item in a shown window, drawn by the window's own render thread, while pictures keep
// arriving from another thread and the item leaves and joins the window again, as a screen page
// closes and opens. Run with the heap filling what it frees (MALLOC_PERTURB_): a texture or picture
// still read after it went then shows at once instead of now and then.
#include "app/presentation/screen/velk_screen_picture.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "toolkit/texture_registry.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace parvolan {
namespace {

using test::runUntil;

// The page's frame: the picture clipped and, where shaders run, drawn through a layer.
const QByteArray kScene = R"(
import QtQuick
Item {
    width: 640; height: 400
    clip: true
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
    layer.effect: ShaderEffect { property var source }
}
)";

TEST(VelkScreenPictureWindow, PicturesFromAnotherThreadDrawWhileTheItemLeavesAndJoinsItsWindow) {
    toolkit::TextureRegistry textures;
    constexpr int kView = 3;
    std::atomic_bool stop{false};
    std::thread publisher([&] {
        for (int n = 0; !stop.load(); ++n) {
            // A new picture each time, of a size that changes now and then, as a decoder makes them.
            QImage picture(n % 50 < 25 ? 1280 : 960, 720, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(n % 360, 200, 200));
            textures.publish(kView, std::move(picture));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
    QQuickWindow window;
    window.resize(640, 400);
    QQmlEngine qml;
    QString why;
    const std::unique_ptr<QQuickItem> frame = test::sceneIn(window, qml, kScene, QStringLiteral("screen_picture_window_test.qml"), &why);
    ASSERT_TRUE(frame) << why.toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int round = 0; round < 6; ++round) {
        auto item = std::make_unique<VelkScreenPicture>(&textures);
        item->setSize(QSizeF(640, 400));
        item->setParentItem(frame.get());
        item->setView(kView);
        int swapped = 0;
        const QMetaObject::Connection counting = QObject::connect(&window, &QQuickWindow::frameSwapped, &window,
                                                                  [&] { ++swapped; }, Qt::DirectConnection);
        EXPECT_TRUE(runUntil([&] { return item->shown() > 3 && swapped > 3; }, 20000)) << "round " << round;
        QObject::disconnect(counting);
        // Out of the window first (the scene graph drops its node), then gone, as a page closes.
        item->setParentItem(nullptr);
        QTest::qWait(30);
        item.reset();
        QTest::qWait(30);
    }
    stop = true;
    publisher.join();
    const QImage drawn = window.grabWindow();
    EXPECT_FALSE(drawn.isNull());
}

} // namespace
} // namespace parvolan
