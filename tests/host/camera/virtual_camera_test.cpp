// The virtual camera as another program sees it: in a private PipeWire, GStreamer's pipewiresrc
// receives 1920×1080 pictures that are the fed picture letterboxed, and stopping the feed takes
// the camera away. Feeding bookkeeping (two views, one target) runs against a counting target.
#include "host/camera/virtual_camera.h"
#include "tests/host/camera/pipewire_camera_reader.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace parvolan::camera;
using parvolan::test::runUntil;

namespace {

std::optional<QString> fed(VirtualCamera& camera, qint64 view, bool on) {
    std::promise<std::optional<QString>> answer;
    camera.feed(view, on, [&](std::optional<QString> why) { answer.set_value(why); });
    return answer.get_future().get();
}

// A picture 4:3, red with a white square in its top left corner.
QImage fourByThree() {
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(220, 20, 20));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixelColor(x, y, Qt::white);
    return picture;
}

struct CountingTarget final : CameraTarget {
    std::atomic<int>* opened;
    std::atomic<int>* written;
    CountingTarget(std::atomic<int>* o, std::atomic<int>* w) : opened(o), written(w) { ++*opened; }
    ~CountingTarget() override { --*opened; }
    bool write(const QImage& picture) override {
        EXPECT_EQ(picture.size(), QSize(1920, 1080));
        ++*written;
        return true;
    }
};

TEST(VirtualCamera, PicturesAreLetterboxedIntoTheFullCameraSize) {
    const QImage wide = VirtualCamera::letterboxed(QImage(1280, 720, QImage::Format_RGB32));
    EXPECT_EQ(wide.size(), QSize(1920, 1080));
    QImage upright(1080, 1920, QImage::Format_RGB32);
    upright.fill(Qt::white);
    const QImage boxed = VirtualCamera::letterboxed(upright);
    // 1080×1920 scaled to 607.5×1080 and centred: black bars of about 656 pixels either side.
    EXPECT_EQ(boxed.pixelColor(650, 540), QColor(Qt::black));
    EXPECT_EQ(boxed.pixelColor(664, 540), QColor(Qt::white));
    EXPECT_EQ(boxed.pixelColor(1255, 540), QColor(Qt::white));
    EXPECT_EQ(boxed.pixelColor(1270, 540), QColor(Qt::black));
}

TEST(VirtualCamera, TwoViewsShareOneTargetThatCloseWithTheLastOfThem) {
    std::atomic<int> opened = 0;
    std::atomic<int> written = 0;
    VirtualCamera::Options options;
    options.open = [&](QString*) { return std::make_unique<CountingTarget>(&opened, &written); };
    VirtualCamera camera(options);
    camera.send(fourByThree());
    EXPECT_FALSE(fed(camera, 1, true));
    EXPECT_FALSE(fed(camera, 2, true));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(fed(camera, 1, false));
    EXPECT_EQ(opened, 1);
    camera.send(fourByThree());
    ASSERT_TRUE(runUntil([&] { return written == 1; }));
    EXPECT_FALSE(fed(camera, 2, false));
    EXPECT_EQ(opened, 0);
    // Nothing to write to: pictures are dropped, not kept for later.
    camera.send(fourByThree());
    EXPECT_FALSE(fed(camera, 3, true));
    EXPECT_EQ(written, 1);
}

TEST(VirtualCamera, ATargetThatCannotOpenAnswersWhyAndChangesNothing) {
    VirtualCamera::Options options;
    options.open = [](QString* why) -> std::unique_ptr<CameraTarget> {
        *why = QStringLiteral("Install OBS to use it as a camera in other apps");
        return nullptr;
    };
    VirtualCamera camera(options);
    EXPECT_EQ(fed(camera, 1, true), std::optional<QString>("Install OBS to use it as a camera in other apps"));
    // "off" for a view that never fed is fine.
    EXPECT_FALSE(fed(camera, 1, false));
}

TEST(VirtualCamera, WithoutASoundServerOrLoopbackTheFeedSaysSo) {
    // A runtime folder with no server in it.
    QTemporaryDir empty(parvolan::test::sandboxRoot() + QStringLiteral("/no-server-XXXXXX"));
    const QByteArray previous = qgetenv("PIPEWIRE_RUNTIME_DIR");
    qputenv("PIPEWIRE_RUNTIME_DIR", QFile::encodeName(empty.path()));
    {
        VirtualCamera camera;
        EXPECT_FALSE(camera.appCamera());
        EXPECT_EQ(fed(camera, 1, true), std::optional<QString>("Install OBS to use it as a camera in other apps"));
    }
    qputenv("PIPEWIRE_RUNTIME_DIR", previous);
}

TEST(VirtualCamera, AProgramReadingPipeWireSeesTheFedPictureAndStoppingRemovesTheCamera) {
    parvolan::test::PrivatePipeWire sound;
    if (!sound.start())
        GTEST_SKIP() << "no PipeWire here";
    sound.useInThisProcess();
    QTemporaryDir folder(parvolan::test::sandboxRoot() + QStringLiteral("/camera-read-XXXXXX"));
    QImage seen;
    {
        VirtualCamera camera;
        EXPECT_EQ(camera.appCamera(), std::optional<QString>("Parvolan Camera"));
        ASSERT_FALSE(fed(camera, 7, true));
        ASSERT_TRUE(runUntil([&] { return parvolan::test::cameraNodeListed(sound); }, 10000));
        parvolan::test::PipeWireCameraReader reader(sound, folder.path() + QStringLiteral("/frame.raw"));
        ASSERT_TRUE(reader.start());
        const QImage picture = fourByThree();
        // The camera is driven by pictures: it sends while the reader reads.
        ASSERT_TRUE(runUntil(
            [&] {
                camera.send(picture);
                return reader.done();
            },
            20000));
        EXPECT_EQ(reader.exitCode(), 0);
        seen = reader.last();
        EXPECT_FALSE(fed(camera, 7, false));
        EXPECT_TRUE(runUntil([&] { return !parvolan::test::cameraNodeListed(sound); }, 10000)) << "stopping left the camera there";
    }
    ASSERT_FALSE(seen.isNull());
    // 640×480 fills the height: 1440×1080 in the middle, 240-pixel black bars; the white square
    // is its top left 144×108.
    const QImage expected = VirtualCamera::letterboxed(fourByThree());
    for (const QPoint at : {QPoint(100, 540), QPoint(250, 20), QPoint(700, 540), QPoint(1800, 900), QPoint(1600, 100)})
        EXPECT_EQ(seen.pixelColor(at), expected.pixelColor(at)) << at.x() << "," << at.y();
    EXPECT_EQ(seen.pixelColor(100, 540), QColor(Qt::black));
    EXPECT_EQ(seen.pixelColor(250, 20), QColor(Qt::white));
    EXPECT_EQ(seen.pixelColor(700, 540), QColor(220, 20, 20));
}

} // namespace
