// A phone's camera watched through the window, end to end in one process: the phone joins this
// computer and links its camera, its tray's Camera tile opens the viewer in a floating window,
// the phone's owner allows, and the H.264 pictures it lends go through the host's real decoder
// and look into the window. What the person sees is compared with the source; a click there
// focuses the phone's camera, a zoom chip zooms it, the controls leave the picture alone after a
// while, and a filter picked in the studio shows in the picture.
// PARVOLAN_TEST_SHOTS names a folder for the screenshots.

#include "app/core/host/platform_channels.h"
#include "app/main/camera_engine_wiring.h"
#include "app/main/window_wiring.h"
#include "app/platform/velk_windows.h"
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/velk_camera_requests.h"
#include "app/presentation/camera/velk_camera_windows.h"
#include "app/presentation/live/live_context.h"
#include "app/presentation/screen/screen_context.h"
#include "app/services/live/live_things.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/picture_live.h"
#include "host/camera/camera_channel.h"
#include "host/floating_windows_host.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_camera_device.h"

#include <QDir>
#include <QGuiApplication>
#include <QWheelEvent>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>

namespace parvolan {
namespace camera_window_run_test {

using namespace parvolan::test;

const QStringList kSource{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("smptebars=size=320x240:rate=15")};

const QByteArray kScene = R"(
import QtQuick
import Parvolan.Theme
import Parvolan.Live
import Parvolan.Camera
Rectangle {
    property string device: ""
    width: 640; height: 480
    color: VelkTheme.colors.background
    VelkDeviceTray { objectName: "tray"; x: 20; y: 20; width: 600; fingerprint: parent.device; name: "Pixel"; kind: "computer" }
    VelkCameraLayer {}
}
)";

struct NoTarget final : camera::CameraTarget {
    bool write(const QImage&) override { return true; }
};

using Colour = std::array<double, 3>;

// The mean colour of `area` of `picture`.
Colour meanOf(const QImage& picture, const QRect& area) {
    Colour sum{0, 0, 0};
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            sum[0] += qRed(pixel);
            sum[1] += qGreen(pixel);
            sum[2] += qBlue(pixel);
            ++count;
        }
    for (double& channel : sum)
        channel /= std::max(count, 1);
    return sum;
}

// The cells of a grid over `picture`, each inset so its edges stay off the bars' borders.
QList<QRect> cellsOf(const QSize& size, int columns, int rows) {
    QList<QRect> cells;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const int left = size.width() * column / columns;
            const int top = size.height() * row / rows;
            const int width = size.width() / columns;
            const int height = size.height() / rows;
            cells.append(QRect(left + width / 4, top + height / 4, width / 2, height / 2));
        }
    return cells;
}

double spreadOf(const Colour& colour) {
    return *std::max_element(colour.begin(), colour.end()) - *std::min_element(colour.begin(), colour.end());
}

class CameraWindowRunTest : public ::testing::Test, protected PhoneWatchedHere {
protected:
    void SetUp() override {
        clip = TestClip::make(kSource, 320, 240, 30);
        if (!clip)
            GTEST_SKIP() << "ffmpeg with libx264 is missing (scripts/setup installs it)";
        qml.start();
        PlatformChannels::install(&messenger.libraryEnd());
        PlatformChannels::installTextures(&textures);
        camera::CameraChannel::Options options;
        options.textures = &textures;
        options.downloads = dir.filePath(QStringLiteral("downloads"));
        options.backgrounds = dir.filePath(QStringLiteral("backgrounds"));
        camera::VirtualCamera::Options apps;
        apps.open = [](QString*) { return std::make_unique<NoTarget>(); };
        apps.present = [] { return std::optional<QString>(); };
        options.apps = std::make_shared<camera::VirtualCamera>(apps);
        host = std::make_unique<camera::CameraChannel>(messenger.hostEnd(), std::move(options));
        windowsHost = std::make_unique<FloatingWindowsHost>(messenger.hostEnd(), [this]() -> QWindow* { return &window; });

        makeDevices(dir.path(), *clip, views);
        key = joinAsAPhone(*phone, *computer);
        ASSERT_FALSE(key.isEmpty());
        // A phone links its camera once connected; only then does the computer know it has one.
        ASSERT_TRUE(lender->linkTo(phone->hub->clients().value(0)));
        ASSERT_TRUE(runUntil([&] { return parts->engine().canWatch(key); }));

        // The run's wiring of the tray's tile and the camera pages, as the composition root does it.
        things.add(std::make_shared<PictureLive>(
            parts->engine(), PictureLive::Pages{.keyOf = [](const QString& page) { return page; },
                                               .open = [this](const QString& device, const QString& name) {
                                                   pages.open(device, name);
                                               }}));
        liveScope = std::make_unique<LiveContextScope>(LiveContext{.things = &things});
        screenScope = std::make_unique<ScreenContextScope>(ScreenContext{.windows = &windows});
        cameraScope = std::make_unique<CameraContextScope>(
            CameraContext{.engine = &parts->engine(), .actions = &parts->actions(), .requests = &pages});

        window.resize(640, 480);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/camera_window_run_test.qml")));
        made.reset(component.create());
        ASSERT_TRUE(made) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem*>(made.get());
        root->setProperty("device", key);
        root->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        // Pages that fail a binding or a handler say so only as a warning.
        qml.stop();
        EXPECT_TRUE(qml.warnings.filter(QStringLiteral(".qml:")).isEmpty())
            << qml.warnings.join(QLatin1Char('\n')).toStdString();
        made.reset();
        windows.close(VelkCameraWindows::studioKey(key));
        windows.close(VelkCameraRequests::windowKeyFor(key));
        drainEvents();
        cameraScope.reset();
        screenScope.reset();
        liveScope.reset();
        endDevices();
        windowsHost.reset();
        host.reset();
        drainEvents();
        PlatformChannels::installTextures(nullptr);
        PlatformChannels::install(nullptr);
    }

    QQuickWindow* own() const {
        const std::optional<VelkFloat> open = windows.of(VelkCameraRequests::windowKeyFor(key));
        return open ? open->window.data() : nullptr;
    }
    QQuickItem* inOwn(const QString& name) const { return own() ? findItem(own()->contentItem(), name) : nullptr; }
    QQuickItem* page() const { return inOwn(QStringLiteral("cameraViewerPage")); }
    // The studio's window beside the camera's, while it is open.
    QQuickWindow* studio() const {
        const std::optional<VelkFloat> open = windows.of(VelkCameraWindows::studioKey(key));
        return open ? open->window.data() : nullptr;
    }
    QQuickItem* inStudio(const QString& name) const { return studio() ? findItem(studio()->contentItem(), name) : nullptr; }
    // The visible item in the camera window whose `property` reads `value`.
    QQuickItem* withProperty(QQuickItem* from, const char* property, const QString& value) const {
        if (!from || !from->isVisible())
            return nullptr;
        if (from->property(property).toString() == value)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = withProperty(child, property, value))
                return found;
        return nullptr;
    }
    void click(QQuickWindow* in, QQuickItem* item, QPointF along = {0.5, 0.5}) {
        ASSERT_TRUE(item);
        const QPoint at = item->mapToScene(QPointF(item->width() * along.x(), item->height() * along.y())).toPoint();
        QTest::mouseClick(in, Qt::LeftButton, Qt::NoModifier, at);
    }
    // The camera window as it shows now, and the picture's place in it.
    QImage shot(const QString& name) {
        QTest::qWait(150);
        const QImage image = own()->grabWindow().convertToFormat(QImage::Format_RGB32);
        const QByteArray folder = qgetenv("PARVOLAN_TEST_SHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(folder));
            image.save(QStringLiteral("%1/camera-run-%2.png").arg(QString::fromLocal8Bit(folder), name));
        }
        return image;
    }
    QRect pictureArea() const {
        QQuickItem* picture = inOwn(QStringLiteral("cameraPicture"));
        const qreal ratio = own()->devicePixelRatio();
        const QRectF area = picture->mapRectToScene(QRectF(0, 0, picture->width(), picture->height()));
        return QRect((area.topLeft() * ratio).toPoint(), (area.size() * ratio).toSize());
    }
    // The source's first picture as FFmpeg draws it, before any encoding.
    QImage source() {
        const QString path = dir.filePath(QStringLiteral("source.png"));
        QProcess ffmpeg;
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-y")};
        arguments << kSource << QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"), path};
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        EXPECT_TRUE(ffmpeg.waitForFinished(30'000));
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    QtWarningCapture qml;
    std::optional<TestClip> clip;
    QTemporaryDir dir;
    toolkit::Messenger messenger;
    toolkit::TextureRegistry textures;
    std::unique_ptr<camera::CameraChannel> host;
    // The host's floating windows: it shows, places and sizes each window the library makes.
    std::unique_ptr<FloatingWindowsHost> windowsHost;
    CameraViews views{&messenger.libraryEnd()};
    QString key;
    LiveThings things;
    CameraPageRequests pages;
    VelkWindows windows;
    WindowParts windowParts;
    std::unique_ptr<LiveContextScope> liveScope;
    std::unique_ptr<ScreenContextScope> screenScope;
    std::unique_ptr<CameraContextScope> cameraScope;
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

TEST_F(CameraWindowRunTest, ThePhonesCameraShowsInItsWindowWhereClicksFocusChipsZoomAndTheStudiosFilterShows) {
    QQuickItem* tile = nullptr;
    ASSERT_TRUE(runUntil([&] { return (tile = findItem(root, QStringLiteral("abilityTile:camera"))) != nullptr; }))
        << "a computer that linked its camera has a Camera tile";
    // The tray grows into its size before its tile is pressed.
    QQuickItem* tray = findItem(root, QStringLiteral("tray"));
    ASSERT_TRUE(runUntil([&] { return tray->height() > 0 && std::abs(tray->height() - tray->implicitHeight()) < 0.5; }));
    QTest::qWait(300);
    click(&window, tile);
    ASSERT_TRUE(runUntil([&] { return own() && page(); }));
    EXPECT_EQ(windows.of(VelkCameraRequests::windowKeyFor(key))->title, QStringLiteral("Pixel camera"));
    // Room for the studio below the picture, as a person makes it.
    own()->resize(847, 640);
    ASSERT_TRUE(runUntil([&] { return page()->property("camera").value<QObject*>()->property("hasPicture").toBool(); }, 20'000))
        << inOwn(QStringLiteral("cameraViewerStatus"))->property("text").toString().toStdString();
    ASSERT_EQ(lender->asked().size(), 1) << "the phone's owner was asked, and allowed it";

    // A click on the picture focuses the phone's camera at that point of its picture.
    click(own(), inOwn(QStringLiteral("cameraPicture")), {0.25, 0.6});
    ASSERT_TRUE(runUntil([&] { return !lender->camera().focused.isEmpty(); }));
    ASSERT_TRUE(lender->camera().focused.last().has_value());
    EXPECT_NEAR(lender->camera().focused.last()->x(), 0.25, 0.02);
    EXPECT_NEAR(lender->camera().focused.last()->y(), 0.6, 0.02);

    // The 2× chip zooms the phone's camera.
    QQuickItem* twice = nullptr;
    ASSERT_TRUE(runUntil([&] { return (twice = withProperty(page(), "tooltip", QStringLiteral("Zoom 2×"))) != nullptr; }));
    click(own(), twice);
    QElapsedTimer sincePoke;
    sincePoke.start();
    ASSERT_TRUE(runUntil([&] { return lender->camera().last && lender->camera().last->zoom == 2.0; }));

    // Left alone, the controls go after 3.2 s and no sooner.
    ASSERT_TRUE(runUntil([&] { return !page()->property("controlsShown").toBool(); }, 10'000));
    EXPECT_GE(sincePoke.elapsed(), 3000) << "the chip's click showed them anew";
    // They fade out first.
    QTest::qWait(400);

    // With nothing over it, the picture is the source's: its bars, each in its place and colour.
    const QImage seen = shot(QStringLiteral("live"));
    const QRect area = pictureArea();
    ASSERT_GT(area.width(), 300);
    const QImage shown = seen.copy(area);
    const QImage expected = source().scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_FALSE(expected.isNull());
    double saturated = 0;
    for (const QRect& cell : cellsOf(area.size(), 7, 6)) {
        const Colour mine = meanOf(shown, cell);
        const Colour theirs = meanOf(expected, cell);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(mine[channel], theirs[channel], 24) << "cell at " << cell.x() << "," << cell.y();
        saturated = std::max(saturated, spreadOf(mine));
    }
    ASSERT_GT(saturated, 120) << "the bars are in colour";

    // A move brings the controls back; the studio opens in its own window beside the camera's, and
    // noir chosen there turns the picture grey.
    QTest::mouseMove(own(), area.center());
    ASSERT_TRUE(runUntil([&] { return page()->property("controlsShown").toBool(); }));
    click(own(), inOwn(QStringLiteral("cameraStudioButton")));
    QQuickItem* noir = nullptr;
    ASSERT_TRUE(runUntil([&] { return (noir = inStudio(QStringLiteral("studioChoice_noir"))) && noir->isVisible(); }));
    QQuickItem* panel = inStudio(QStringLiteral("cameraStudio"));
    ASSERT_TRUE(panel);
    // Noir is further down the list: the wheel over the studio brings it up.
    const double panelBottom = panel->mapToScene(QPointF(0, panel->height())).y();
    QElapsedTimer wheeling;
    wheeling.start();
    for (int turn = 0; turn < 40 && noir->mapToScene(QPointF(0, noir->height())).y() > panelBottom - 16; ++turn) {
        const QPointF over = panel->mapToScene(QPointF(panel->width() * 0.6, panel->height() * 0.7));
        QWheelEvent wheel(over, studio()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(ulong(1000 + wheeling.elapsed()));
        QGuiApplication::sendEvent(studio(), &wheel);
        QTest::qWait(60);
    }
    ASSERT_LE(noir->mapToScene(QPointF(0, noir->height())).y(), panelBottom - 16) << "Noir came into sight";
    click(studio(), noir);
    // The picture's bars below the top row.
    const QRect open(area.left(), std::max(area.top(), 80), area.width(), area.bottom() - std::max(area.top(), 80));
    ASSERT_GT(open.height(), 60);
    ASSERT_TRUE(runUntil([&] {
        const QImage now = shot(QStringLiteral("noir")).copy(open);
        for (const QRect& cell : cellsOf(open.size(), 7, 2))
            if (spreadOf(meanOf(now, cell)) > 20)
                return false;
        return true;
    }, 10'000)) << "every bar is grey";
    EXPECT_EQ(parts->engine().lookOf(key).value(QStringLiteral("filter")).toString(), QStringLiteral("noir"));
}

} // namespace camera_window_run_test
} // namespace parvolan
