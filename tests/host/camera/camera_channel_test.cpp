// The camera channel as the library calls it, with a test device's camera: FFmpeg's test
// pattern encoded by libx264 into access units, each sent as a "VV" frame on the view's byte
// channel. The view shows the picture (size events), the look turns it, thumbnails come as one
// strip, a recording is a movie, snapshots are JPEGs, other programs get the picture through the
// virtual camera, and the lending side answers that this computer lends no camera.
#include "host/camera/camera_channel.h"
#include "host/camera/look_thumbnails.h"
#include "tests/host/camera/pipewire_camera_reader.h"
#include "tests/support/test_env.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::camera;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

// FFmpeg's moving test pattern as H.264 access units, one per picture: what a phone's encoder
// sends, with its parameter sets before every key picture.
QList<QByteArray> testPattern(int frames) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30", "-frames:v", QString::number(frames),
                  "-c:v", "libx264", "-bf", "0", "-g", "10", "-tune", "zerolatency", "-x264-params", "aud=1:repeat-headers=1", "-f",
                  "h264", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray stream = ffmpeg.readAllStandardOutput();
    // Each access unit begins with its delimiter (a unit of type 9).
    const QByteArray delimiter("\x00\x00\x00\x01\x09", 5);
    QList<QByteArray> units;
    qsizetype at = stream.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype next = stream.indexOf(delimiter, at + 1);
        units << stream.mid(at, next < 0 ? -1 : next - at);
        at = next;
    }
    return units;
}

void pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    runUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

QByteArray frameOf(const QByteArray& unit, int turns = 0) {
    QByteArray frame(22, '\0');
    frame[0] = 'V';
    frame[1] = 'V';
    frame[2] = 1;
    frame[21] = char(turns & 3);
    return frame + unit;
}

struct AppsCounter final : CameraTarget {
    std::atomic<int>* written;
    explicit AppsCounter(std::atomic<int>* w) : written(w) {}
    bool write(const QImage&) override {
        ++*written;
        return true;
    }
};

class CameraChannelTest : public ::testing::Test {
protected:
    QTemporaryDir folder{test::sandboxRoot() + QStringLiteral("/camera-channel-XXXXXX")};
    std::atomic<int> fedToApps = 0;
    QStringList logged;
    toolkit::Messenger messenger;
    toolkit::TextureRegistry textures;
    std::unique_ptr<CameraChannel> host;
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/camera")};
    toolkit::EventChannel events{messenger.libraryEnd(), QStringLiteral("parvolan/camera/events")};
    std::unique_ptr<toolkit::EventSubscription> listening;
    QList<QVariantMap> heard;

    void SetUp() override {
        CameraChannel::Options options;
        options.downloads = folder.path() + "/Downloads";
        options.backgrounds = folder.path() + "/Backgrounds";
        VirtualCamera::Options apps;
        apps.open = [this](QString*) { return std::make_unique<AppsCounter>(&fedToApps); };
        apps.present = [] { return std::optional<QString>("Parvolan Camera"); };
        options.apps = std::make_shared<VirtualCamera>(apps);
        options.log = [this](const QString& line) { logged << line; };
        options.textures = &textures;
        host = std::make_unique<CameraChannel>(messenger.hostEnd(), std::move(options));
        listening = events.listen();
        QObject::connect(listening.get(), &toolkit::EventSubscription::event,
                         [this](const QVariant& event) { heard << event.toMap(); });
    }

    QVariant call(const QString& method, const QVariantMap& arguments = {}) {
        return await(library.call(method, arguments), 20000);
    }

    qint64 open() { return call("openView").toLongLong(); }

    // At the camera's own pace, 30 pictures a second.
    void send(qint64 view, const QByteArray& frame) {
        toolkit::ByteChannel(messenger.libraryEnd(), QStringLiteral("parvolan/camera/view/%1").arg(view)).send(frame);
        pause(33);
    }

    // Sends the pattern and waits until the view shows a picture of that size.
    void show(qint64 view, const QList<QByteArray>& units, QSize size, int turns = 0) {
        for (const QByteArray& unit : units)
            send(view, frameOf(unit, turns));
        ASSERT_TRUE(runUntil(
            [&] {
                CameraView* shown = host->view(view);
                return shown && shown->latest().size() == size;
            },
            10000));
    }
};

const QList<QByteArray>& pattern() {
    static const QList<QByteArray> units = testPattern(20);
    return units;
}

TEST_F(CameraChannelTest, AWatchedCameraIsShownAndItsSizeReported) {
    ASSERT_EQ(pattern().size(), 20);
    const qint64 first = open();
    const qint64 second = open();
    EXPECT_NE(first, second);
    show(first, pattern(), QSize(640, 480));
    ASSERT_TRUE(runUntil([&] {
        return std::any_of(heard.begin(), heard.end(), [&](const QVariantMap& e) {
            return e.value("view").toLongLong() == first && e.value("w").toInt() == 640 && e.value("h").toInt() == 480;
        });
    }));
    // The other view was sent nothing and shows nothing.
    EXPECT_TRUE(host->view(second)->latest().isNull());
    // The look turns the picture a quarter; the shown top right is the camera's top left.
    call("look", {{"view", first}, {"look", QVariantMap{{"turns", 1}}}});
    show(first, pattern(), QSize(480, 640));
    // What the window draws is the looked picture, not the decoded one.
    EXPECT_EQ(textures.latest(int(first)).size(), QSize(480, 640));
    const QVariantList point = call("toCamera", {{"view", first}, {"x", 1}, {"y", 0.0}}).toList();
    ASSERT_EQ(point.size(), 2);
    EXPECT_NEAR(point[0].toDouble(), 0.0, 1e-6);
    EXPECT_FALSE(call("toCamera", {{"view", first}, {"x", 0.5}}).isValid());
    // A look reset by an absent look.
    call("look", {{"view", first}});
    show(first, pattern(), QSize(640, 480));
    const QByteArray snapshot = call("snapshot", {{"view", first}}).toByteArray();
    EXPECT_EQ(QImage::fromData(snapshot, "JPEG").size(), QSize(640, 480));
    EXPECT_FALSE(call("snapshot", {{"view", second}}).isValid());
}

TEST_F(CameraChannelTest, FramesThatAreNotPicturesChangeNothing) {
    ASSERT_EQ(pattern().size(), 20);
    const qint64 view = open();
    send(view, QByteArray(22, 'V'));
    send(view, "XX" + frameOf(pattern().first()).mid(2));
    pause(300);
    EXPECT_TRUE(host->view(view)->latest().isNull());
    // A frame for a view that was closed goes nowhere, and the window keeps no picture of it.
    show(view, pattern().mid(0, 10), QSize(640, 480));
    EXPECT_FALSE(textures.latest(int(view)).isNull());
    call("closeView", {{"view", view}});
    EXPECT_TRUE(textures.latest(int(view)).isNull());
    EXPECT_EQ(host->view(view), nullptr);
    send(view, frameOf(pattern().first()));
    EXPECT_TRUE(call("closeView", {{"view", 999}}).isNull());
}

TEST_F(CameraChannelTest, TheThumbnailStripHasATileForEveryFilter) {
    ASSERT_EQ(pattern().size(), 20);
    const qint64 view = open();
    show(view, pattern().mid(0, 10), QSize(640, 480));
    // The strip is made from the next picture.
    QVariant strip;
    bool answered = false;
    library.invokeMethod("thumbs", QVariantMap{{"view", view}}, [&](const toolkit::MethodOutcome& outcome) {
        strip = std::get<QVariant>(outcome);
        answered = true;
    });
    for (const QByteArray& unit : pattern().mid(10))
        send(view, frameOf(unit));
    ASSERT_TRUE(runUntil([&] { return answered; }, 5000));
    const QImage tiles = QImage::fromData(strip.toByteArray(), "JPEG");
    // 640×480 at 132 high is 176 wide: 26 tiles of 176.
    EXPECT_EQ(tiles.size(), QSize(26 * 176, 132));
    // The "mono" tile (11) is grey where the "none" tile (0) has colour.
    const auto colourIn = [&](int tile) {
        int most = 0;
        for (int y = 4; y < 128; y += 4)
            for (int x = 4; x < 172; x += 4) {
                const QColor c = tiles.pixelColor(tile * 176 + x, y);
                most = std::max({most, std::abs(c.red() - c.blue()), std::abs(c.red() - c.green())});
            }
        return most;
    };
    EXPECT_GT(colourIn(0), 100);
    EXPECT_LT(colourIn(11), 12);
    // A view that has had no picture answers nothing, within the time limit.
    EXPECT_FALSE(call("thumbs", {{"view", open()}}).isValid());
}

TEST_F(CameraChannelTest, ARecordingIsAMovieInTheDownloadsFolder) {
    ASSERT_EQ(pattern().size(), 20);
    const qint64 view = open();
    EXPECT_TRUE(call("startRecording", {{"view", view}}).isNull());
    EXPECT_TRUE(call("startRecording", {{"view", view}}).isNull()) << "a second start keeps the one recording";
    show(view, pattern(), QSize(640, 480));
    pause(200);
    const QString path = call("stopRecording", {{"view", view}}).toString();
    EXPECT_TRUE(path.startsWith(folder.path() + "/Downloads/Parvolan Camera ")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".mov"));
    EXPECT_GT(QFile(path).size(), 1000);
    EXPECT_FALSE(call("stopRecording", {{"view", view}}).isValid());
    try {
        await(library.call("startRecording", QVariantMap{{"view", 12345}}));
        ADD_FAILURE() << "an unknown view records";
    } catch (const toolkit::PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("closed"));
        EXPECT_EQ(e.message(), QStringLiteral("This picture is closed"));
    }
}

TEST_F(CameraChannelTest, OtherProgramsGetThePictureOnlyWhileTheViewFeedsThem) {
    ASSERT_EQ(pattern().size(), 20);
    EXPECT_EQ(call("appCamera").toString(), QStringLiteral("Parvolan Camera"));
    const qint64 view = open();
    EXPECT_EQ(call("feedApps", {{"view", 777}, {"on", true}}).toString(), QStringLiteral("This picture is closed"));
    show(view, pattern().mid(0, 5), QSize(640, 480));
    EXPECT_EQ(fedToApps, 0);
    EXPECT_TRUE(call("feedApps", {{"view", view}, {"on", true}}).isNull());
    for (const QByteArray& unit : pattern().mid(5))
        send(view, frameOf(unit));
    ASSERT_TRUE(runUntil([&] { return fedToApps > 0; }));
    EXPECT_TRUE(call("feedApps", {{"view", view}}).isNull()) << "no \"on\" is off";
    EXPECT_FALSE(host->view(view)->feedsApps());
}

TEST_F(CameraChannelTest, KeptPicturesMustBeJpegsAndBackgroundsComeNoFasterThanTheLimit) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::cyan);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "JPEG");
    const QString photo = call("keepPhoto", {{"jpeg", jpeg}}).toString();
    EXPECT_TRUE(photo.startsWith(folder.path() + "/Downloads/Parvolan Photo ")) << photo.toStdString();
    EXPECT_EQ(QFile(photo).size(), jpeg.size());
    EXPECT_FALSE(call("keepPhoto", {{"jpeg", QByteArray("#!/bin/sh\nrm -rf ~\n")}}).isValid());
    EXPECT_TRUE(logged.last().startsWith("Parvolan camera: could not keep Parvolan Photo: "));
    EXPECT_FALSE(call("keepPhoto", {{"jpeg", "text"}}).isValid());
    const QString background = call("keepBackground", {{"jpeg", jpeg}}).toString();
    EXPECT_TRUE(background.startsWith(folder.path() + "/Backgrounds/Background ")) << background.toStdString();
    EXPECT_FALSE(call("keepBackground", {{"jpeg", jpeg}}).isValid()) << "a second background at once";
    EXPECT_EQ(QDir(folder.path() + "/Backgrounds").entryList(QDir::Files).size(), 1);
}

// The library asks the host to offer a watched picture to other programs: in a private PipeWire,
// another program reads 1920x1080 pictures that are the view's own picture letterboxed, and once
// the library stops it the camera is gone.
TEST(CameraChannelApps, AProgramReadingPipeWireSeesTheViewsPictureUntilTheLibraryStopsIt) {
    ASSERT_EQ(pattern().size(), 20);
    test::PrivatePipeWire sound;
    if (!sound.start() || QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty())
        GTEST_SKIP() << "no PipeWire or GStreamer here";
    sound.useInThisProcess();
    QTemporaryDir folder(test::sandboxRoot() + QStringLiteral("/camera-apps-XXXXXX"));
    toolkit::Messenger messenger;
    toolkit::TextureRegistry textures;
    CameraChannel::Options options;
    options.downloads = folder.path() + "/Downloads";
    options.backgrounds = folder.path() + "/Backgrounds";
    options.textures = &textures;
    CameraChannel host(messenger.hostEnd(), std::move(options));
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/camera")};
    const qint64 view = await(library.call(QStringLiteral("openView"), QVariantMap{}), 20000).toLongLong();
    toolkit::ByteChannel pictures(messenger.libraryEnd(), QStringLiteral("parvolan/camera/view/%1").arg(view));
    int next = 0;
    // The phone's pictures keep coming, the pattern over and over from its first key picture.
    const auto sendOne = [&] {
        pictures.send(frameOf(pattern().at(next)));
        next = (next + 1) % pattern().size();
        pause(33);
    };
    ASSERT_TRUE(runUntil([&] { sendOne(); return host.view(view) && host.view(view)->latest().size() == QSize(640, 480); }, 10000));
    EXPECT_TRUE(await(library.call(QStringLiteral("feedApps"), QVariantMap{{"view", view}, {"on", true}}), 20000).isNull());
    ASSERT_TRUE(runUntil([&] { sendOne(); return test::cameraNodeListed(sound); }, 10000));

    test::PipeWireCameraReader reader(sound, folder.path() + QStringLiteral("/read.raw"));
    ASSERT_TRUE(reader.start());
    ASSERT_TRUE(runUntil([&] { sendOne(); return reader.done(); }, 20000));
    EXPECT_EQ(reader.exitCode(), 0);
    const QImage shown = VirtualCamera::letterboxed(host.view(view)->latest());
    const QImage seen = reader.last();
    ASSERT_FALSE(seen.isNull());
    // The bars beside the picture, and the test pattern's colour bars (they stand still while
    // its counter moves), within what the encoder changed.
    for (const QPoint at : {QPoint(100, 540), QPoint(1820, 200), QPoint(300, 200), QPoint(700, 200), QPoint(1100, 200),
                            QPoint(1500, 200)}) {
        const QColor a = seen.pixelColor(at);
        const QColor b = shown.pixelColor(at);
        EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 24)
            << at.x() << "," << at.y();
    }
    EXPECT_EQ(seen.pixelColor(100, 540), QColor(Qt::black));

    EXPECT_TRUE(await(library.call(QStringLiteral("feedApps"), QVariantMap{{"view", view}, {"on", false}}), 20000).isNull());
    EXPECT_TRUE(runUntil([&] { return !test::cameraNodeListed(sound); }, 10000)) << "stopping left the camera there";
}

TEST_F(CameraChannelTest, ThisComputerLendsNoCamera) {
    EXPECT_FALSE(call("info").isValid());
    EXPECT_EQ(call("permission").toString(), QStringLiteral("denied"));
    EXPECT_EQ(call("requestPermission").toBool(), false);
    EXPECT_FALSE(call("focus", {{"x", 1}}).isValid());
    for (const char* method : {"start", "change", "stop", "key", "bitrate"}) {
        try {
            await(library.call(QString::fromLatin1(method), QVariantMap{}));
            ADD_FAILURE() << method;
        } catch (const toolkit::PlatformException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("no_camera"));
            EXPECT_EQ(e.message(), QStringLiteral("This computer lends no camera yet"));
        }
    }
    bool missing = false;
    library.invokeMethod("hold", QVariantMap{}, [&](const toolkit::MethodOutcome& outcome) {
        missing = std::holds_alternative<toolkit::NotImplemented>(outcome);
    });
    EXPECT_TRUE(runUntil([&] { return missing; }));
}

} // namespace
