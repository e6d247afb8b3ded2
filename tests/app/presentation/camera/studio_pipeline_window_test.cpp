// Through the window with the real picture pipeline: the host's camera view draws a fed picture
// (the public-domain astronaut photo, standing in for what a watched camera decodes) through the
// device's look into the window, beside the studio. For one choice of each tab the window's
// picture before and after is compared: the choice must reach what the person sees.
// PARVOLAN_TEST_SHOTS names a folder for the screenshots.
#include "app/core/host/platform_channels.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/velk_camera_studio.h"
#include "app/services/picture_sharing/camera_frame.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "host/camera/camera_channel.h"
#include "tests/app/presentation/camera/lone_camera_engine.h"
#include "tests/support/quick_items.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace parvolan {
namespace studio_pipeline_window_test {

using test::findItem;
using test::runUntil;

const QString kPhoto = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
// Must equal the `device` in kScene: the look is read under this key and handed to the view, so
// with another key the panel's choices would never reach the picture.
const QString kKey = QStringLiteral("key-of-phone");
// Covers exactly the picture item of kScene. The panel begins at x 480 and stays outside, so a
// tile lighting up in the studio cannot pass for a change of the picture.
const QRect kPictureArea(0, 0, 480, 480);

// Takes every picture, reports success and drops it, so the test needs no camera device on the
// machine.
struct NoTarget final : camera::CameraTarget {
    bool write(const QImage&) override { return true; }
};

const QByteArray kScene = R"(
import QtQuick
import Parvolan.Screen
import Parvolan.Camera
Rectangle {
    property int view: -1
    color: "black"
    VelkScreenPicture { objectName: "picture"; width: 480; height: 480; view: parent.view; smooth: true }
    VelkCameraStudioPanel { objectName: "panel"; x: 480; width: 640; height: 900; device: "key-of-phone"; name: "Pixel" }
}
)";

// Two paths meet in the host's view. The timer sends frames through `io` to the channel, whose
// decoder answers with the photo; a click in the panel changes the engine's look, which is passed
// on to the same view. The result is drawn into `textures`, shown by the picture item and read
// back by grabbing the window.
class StudioPipelineWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown is still called.
        if (QImage(kPhoto).isNull())
            GTEST_SKIP() << "the astronaut photo of python3-skimage is not installed";
        camera::CameraChannel::Options options;
        options.textures = &textures;
        const QImage photo = QImage(kPhoto).convertToFormat(QImage::Format_RGB32);
        // Every payload decodes to the same photo, so the bytes sent by the feed do not matter,
        // and any difference between two grabs comes from the look.
        options.view.decode = [photo](const QByteArray&) -> std::optional<QImage> { return photo; };
        camera::VirtualCamera::Options apps;
        apps.open = [](QString*) { return std::make_unique<NoTarget>(); };
        apps.present = [] { return std::optional<QString>(); };
        options.apps = std::make_shared<camera::VirtualCamera>(apps);
        // The channel has to stand at the messenger's host end before openView() is awaited, since
        // it is what answers that call.
        host = std::make_unique<camera::CameraChannel>(lone.messenger.hostEnd(), std::move(options));
        // The same registry the channel draws into, so that the picture item can find the view's
        // texture. TearDown takes it out again because the setting outlives this fixture.
        PlatformChannels::installTextures(&textures);

        context = std::make_unique<CameraContextScope>(CameraContext{.engine = engine.get()});
        view = test::await(io.openView());
        ASSERT_TRUE(view);
        // What a live watch does: the device's look goes to its view whenever it changes.
        QObject::connect(engine.get(), &VelkCamera::changed, engine.get(), [this] { io.setLook(*view, engine->lookOf(kKey)); });
        // The watched camera sends pictures as a camera does, one every 40 ms.
        feed.setInterval(40);
        QObject::connect(&feed, &QTimer::timeout, [this] {
            CameraFrame frame;
            // Numbers start at 1 and rise by one with each frame, and every frame is marked as a
            // key frame, so none depends on an earlier one.
            frame.seq = ++sequence;
            frame.key = true;
            frame.width = 512;
            frame.height = 512;
            frame.payload = QByteArray("picture");
            io.show(*view, frame);
        });
        feed.start();

        window.resize(1120, 900);
        QQmlComponent component(&qml);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/studio_pipeline_window_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setProperty("view", *view);
        // This sets only the visual parent. `made` still owns the item, and resetting it takes the
        // item out of the window.
        root->setParentItem(window.contentItem());
        root->setSize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Waits for a few pictures to have been shown, so that the first "before" is not an empty
        // view.
        ASSERT_TRUE(runUntil([&] { return findItem(root, QStringLiteral("picture"))->property("shown").toInt() > 2; }, 20000));
    }
    // The feed stops first, then the items go, and only then is the registry taken away, so
    // nothing still on screen draws from it. After a skipped SetUp the timer is idle and `made` is
    // null, and both calls do nothing.
    void TearDown() override {
        feed.stop();
        made.reset();
        PlatformChannels::installTextures(nullptr);
    }

    QImage picture() {
        // 150 ms spans at least three frames of the 40 ms feed, which gives a new look time to
        // show up in a drawn picture.
        QTest::qWait(150);
        return window.grabWindow().copy(kPictureArea).convertToFormat(QImage::Format_RGB32);
    }
    // The mean difference of two pictures per channel, 0..255.
    static double difference(const QImage& a, const QImage& b) {
        // Pictures of different sizes cannot be compared pixel by pixel and count as the greatest
        // difference.
        if (a.size() != b.size())
            return 255;
        double sum = 0;
        for (int y = 0; y < a.height(); ++y) {
            // Reading a line as QRgb relies on 32-bit pixels, which picture() ensures by
            // converting to RGB32.
            const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x)
                sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) + std::abs(qBlue(p[x]) - qBlue(q[x]));
        }
        // If red alone differs by 24 in every pixel, the mean over the three channels is 8, the
        // limit used for the filter.
        return sum / (3.0 * a.width() * a.height());
    }
    // Waits for the window's picture to move away from `before` by more than `least`.
    bool changedFrom(const QImage& before, double least, const QString& name) {
        QImage after;
        // Each try takes a new grab, pause included, and `after` keeps the last one. Polling is
        // needed because a choice reaches the window only some frames later.
        const bool moved = runUntil([&] {
            after = picture();
            return difference(before, after) > least;
        }, 20000);
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        // Saved whether or not the picture moved, so a failed step can be looked at too. The
        // "before" file holds the picture area, the "after" file the whole window.
        if (!folder.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(folder));
            before.save(QStringLiteral("%1/pipeline-%2-before.png").arg(QString::fromLocal8Bit(folder), name));
            window.grabWindow().save(QStringLiteral("%1/pipeline-%2-after.png").arg(QString::fromLocal8Bit(folder), name));
        }
        return moved;
    }
    QQuickItem* shown(const QString& name) {
        QQuickItem* found = nullptr;
        // `found` keeps the result of the last try, so an item that exists but stays hidden is
        // still returned at the time limit; null means that there is no such item.
        runUntil([&] { return (found = findItem(root, name)) && found->isVisible(); });
        return found;
    }
    // `along` is the share of the item's width at which to click: 0.98 on a slider 200 wide lands
    // at 196, still inside it.
    void click(QQuickItem* item, double along = 0.5) {
        ASSERT_TRUE(item);
        const QPoint at = item->mapToScene(QPointF(item->width() * along, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Does not wait for the switch itself; the shown() call for the next control does. Only the
    // side tabs are used, as the panel is 640 wide.
    void openTab(const QString& tab) { click(shown(QStringLiteral("studioSideTab_") + tab)); }

    toolkit::TextureRegistry textures;
    test::LoneCameraEngine lone;
    NativeCameraIO& io = lone.io;
    std::unique_ptr<VelkCamera>& engine = lone.engine;
    std::unique_ptr<camera::CameraChannel> host;
    std::unique_ptr<CameraContextScope> context;
    std::optional<int> view;
    QTimer feed;
    std::int64_t sequence = 0;
    QQuickWindow window;
    QQmlEngine qml;
    // Declared after `qml` and `window` so that it is destroyed before them, even if TearDown had
    // not already reset it.
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

// Choices pile up in one look, so each step takes a new "before" that already holds the earlier
// ones and measures its own change alone.
TEST_F(StudioPipelineWindowTest, AChoiceOfEveryTabChangesThePictureThePersonSees) {
    QImage before = picture();
    click(shown(QStringLiteral("studioChoice_noir")));
    EXPECT_TRUE(changedFrom(before, 8, QStringLiteral("filters"))) << "a filter";

    openTab(QStringLiteral("background"));
    before = picture();
    click(shown(QStringLiteral("studioChoice_color")));
    EXPECT_TRUE(changedFrom(before, 4, QStringLiteral("background"))) << "a colour behind the person";

    openTab(QStringLiteral("stickers"));
    before = picture();
    click(shown(QStringLiteral("studioChoice_crown")));
    // The limit is low because a crown covers little of the picture: a mean change of 60 over 2
    // percent of the area gives only 1.2.
    EXPECT_TRUE(changedFrom(before, 0.5, QStringLiteral("stickers"))) << "a crown on the face";

    openTab(QStringLiteral("adjust"));
    before = picture();
    // Brightness, pulled all the way up.
    click(shown(QStringLiteral("studioSlider_Brightness")), 0.98);
    EXPECT_TRUE(changedFrom(before, 8, QStringLiteral("adjust"))) << "brightness";

    openTab(QStringLiteral("frame"));
    before = picture();
    click(shown(QStringLiteral("studioChoice_cinema")));
    EXPECT_TRUE(changedFrom(before, 4, QStringLiteral("frame"))) << "cinema bars";

    openTab(QStringLiteral("camera"));
    before = picture();
    click(shown(QStringLiteral("studioTurn")));
    EXPECT_TRUE(changedFrom(before, 8, QStringLiteral("camera"))) << "a quarter turn";
}

} // namespace studio_pipeline_window_test
} // namespace parvolan
