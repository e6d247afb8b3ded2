// "Your photo" in the studio: with no photo kept, choosing it asks the page for one; a picked
// photo is turned upright and shrunk to 1920 pixels, kept by the host and then shown as the
// device's background; a file that is no picture keeps nothing; a kept photo comes back at once.
#include "app/presentation/camera/camera_background_pick.h"
#include "app/presentation/camera/velk_camera_studio.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

const QString kPickDevice = QStringLiteral("key-of-phone");
// The path the fake host answers with. It is only compared as text, and no photo is written there.
const QString kKeptPhoto = QStringLiteral("/home/me/.local/share/parvolan/backgrounds/Background 1.jpg");

// Takes the size from the image's header without decoding the pixels. Bytes that cannot be read
// give an invalid size, which matches no expected one.
QSize pickedSize(const QByteArray& jpeg) {
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "JPEG");
    return reader.size();
}

// The studio works over a real camera engine and real actions, and only the host behind the
// messenger and the list of peers are fakes. Members are declared in the order they depend on one
// another, so the studio goes first and the messenger outlives all that talk through it.
class CameraBackgroundPickTest : public ::testing::Test {
protected:
    CameraBackgroundPickTest() {
        VelkCamera::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.kind = QStringLiteral("camera");
        engine = std::make_unique<VelkCamera>(std::move(deps));
        actions = std::make_unique<CameraActions>(*engine, io);
        studio = std::make_unique<VelkCameraStudio>(engine.get(), actions.get());
        // The device is set before any choice is made, because the tests read the background back
        // under this key.
        studio->setDevice(kPickDevice);
        studio->setTab(QStringLiteral("background"));
        // This answer is what makes the host "keep" a photo; a test that clears it gets a host
        // that keeps nothing.
        host.cameraAnswers = {{QStringLiteral("keepBackground"), kKeptPhoto}};
    }
    // The suffix of the name decides the format the image is saved in.
    QString file(const QString& name, const QImage& image) const {
        const QString path = dir.path() + QStringLiteral("/") + name;
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QList<test::FakeScreenHost::Call> kept() const { return host.callsOf(QStringLiteral("keepBackground")); }

    QTemporaryDir dir;
    toolkit::Messenger messenger;
    test::FakeScreenHost host{messenger};
    CameraViews views{&messenger.libraryEnd()};
    NativeCameraIO io{&messenger.libraryEnd(), views};
    test::ListedPeers peers;
    std::unique_ptr<VelkCamera> engine;
    std::unique_ptr<CameraActions> actions;
    std::unique_ptr<VelkCameraStudio> studio;
};

TEST_F(CameraBackgroundPickTest, APickedPhotoIsShrunkKeptByTheHostAndThenTheBackground) {
    int wanted = 0;
    QObject::connect(studio.get(), &VelkCameraStudio::photoWanted, [&wanted] { ++wanted; });
    // Blur is chosen first so that an unchanged background can be told from the "off" a device
    // starts with.
    studio->choose(QStringLiteral("blur"));
    studio->choose(QStringLiteral("photo"));
    EXPECT_EQ(wanted, 1) << "no photo kept yet: the page picks one";
    EXPECT_EQ(CameraLook(engine->lookOf(kPickDevice)).background(), QStringLiteral("blur")) << "until one is kept";

    QImage wide(4000, 1000, QImage::Format_RGB32);
    wide.fill(QColor(200, 40, 40));
    studio->usePhoto(QUrl::fromLocalFile(file(QStringLiteral("wide.png"), wide)));
    // The photo is read and shrunk in a worker and then handed to the host, so the result is
    // waited for.
    ASSERT_TRUE(test::runUntil([&] { return studio->photoShown(); }));
    ASSERT_EQ(kept().size(), 1);
    // The longer side goes from 4000 to 1920, a factor of 0.48, which takes the height from 1000
    // to 480.
    EXPECT_EQ(pickedSize(kept()[0].arguments.toMap().value(QStringLiteral("jpeg")).toByteArray()), QSize(1920, 480));
    const CameraLook look(engine->lookOf(kPickDevice));
    EXPECT_EQ(look.background(), QStringLiteral("photo"));
    // The look holds the path the host answered with, not that of the picked file.
    EXPECT_EQ(look.photo(), kKeptPhoto);

    // Another kind and back: the kept photo shows again without a pick.
    studio->choose(QStringLiteral("color"));
    EXPECT_FALSE(studio->photoShown());
    studio->choose(QStringLiteral("photo"));
    EXPECT_TRUE(studio->photoShown());
    // Still the one request from the start: coming back to a kept photo asks for nothing.
    EXPECT_EQ(wanted, 1);
}

TEST_F(CameraBackgroundPickTest, AFileThatIsNoPictureOrAHostThatKeepsNothingLeavesTheBackgroundAsItWas) {
    // The name promises a JPEG, so only reading the content can show that it is none.
    QFile text(dir.path() + QStringLiteral("/notes.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("these are no pixels");
    text.close();
    studio->usePhoto(QUrl::fromLocalFile(text.fileName()));
    studio->usePhoto(QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing.jpg")));
    // Time for both to be read and refused in the worker.
    (void)test::runUntil([] { return false; }, 300);
    EXPECT_TRUE(kept().isEmpty());

    // From here on the host gives no path back: the photo is still sent to it, but must not become
    // the background.
    host.cameraAnswers.clear();
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::blue);
    studio->usePhoto(QUrl::fromLocalFile(file(QStringLiteral("small.png"), small)));
    ASSERT_TRUE(test::runUntil([&] { return kept().size() == 1; }));
    EXPECT_EQ(pickedSize(kept()[0].arguments.toMap().value(QStringLiteral("jpeg")).toByteArray()), QSize(300, 200)) << "not enlarged";
    // Lets the host's empty answer arrive before the background is checked.
    test::drainEvents();
    EXPECT_EQ(CameraLook(engine->lookOf(kPickDevice)).background(), QStringLiteral("off"));
}

TEST(CameraBackgroundPick, APhotoTakenOnItsSideIsTurnedUprightAndTallOnesAreBoundByTheirHeight) {
    // A JPEG whose orientation note says "turned a quarter to the right" (EXIF 6).
    QImage landscape(2400, 800, QImage::Format_RGB32);
    landscape.fill(Qt::white);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(landscape.save(&out, "JPEG"));
    // APP1 with a little-endian TIFF holding one entry: orientation (0x0112) = 6.
    const QByteArray tiff = QByteArray::fromHex("49492a00080000000100120103000100000006000000000000000000");
    // The explicit length of 6 keeps the two null bytes that belong to the Exif header; without it
    // the text would end at the first.
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker, and is written high
    // byte first.
    const int length = app1.size() + 2;
    // Position 2 is directly behind the two-byte start marker that has to open every JPEG.
    jpeg.insert(2, QByteArray::fromHex("ffe1") + QByteArray(1, char(length >> 8)) + QByteArray(1, char(length & 0xff)) + app1);
    const std::optional<QByteArray> upright = CameraBackgroundPick::shrink(jpeg);
    ASSERT_TRUE(upright);
    // Upright, the 2400 by 800 picture is 800 by 2400; the height is now the longer side, and 1920
    // / 2400 = 0.8 gives a width of 640.
    EXPECT_EQ(pickedSize(*upright), QSize(640, 1920));
    EXPECT_FALSE(CameraBackgroundPick::shrink(QByteArray("no picture")));
}

} // namespace
} // namespace parvolan
