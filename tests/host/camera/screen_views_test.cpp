// The views of watched screens as the library calls them on the picture channel: a view opens
// with the kind "screen", takes frames on its own byte channel, and its newest decoded picture
// lands in the texture registry under its id as it was decoded (no look is drawn on a screen),
// with its size reported once per change, turned upright as the frame says; a frame that does not
// read goes nowhere, one that does not decode is told, and a closed view keeps no picture.
#include "host/camera/camera_channel.h"
#include "tests/support/test_env.h"
#include "toolkit/byte_channel.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace parvolan;
using namespace parvolan::camera;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

// A frame as a picture link carries it: the 22-byte header and the unit.
QByteArray screenFrameOf(const QByteArray& unit, int turns = 0) {
    QByteArray frame(22, '\0');
    frame[0] = 'V';
    frame[1] = 'V';
    frame[2] = 1;
    frame[21] = char(turns);
    return frame + unit;
}

struct NoTarget final : CameraTarget {
    bool write(const QImage&) override { return true; }
};

class ScreenViewsTest : public ::testing::Test {
protected:
    toolkit::Messenger messenger;
    toolkit::TextureRegistry textures;
    // Counted on the decoding worker.
    std::atomic<int> decoded{0};
    std::unique_ptr<CameraChannel> views = make();
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/camera")};
    toolkit::EventChannel events{messenger.libraryEnd(), QStringLiteral("parvolan/camera/events")};
    std::unique_ptr<toolkit::EventSubscription> listening = events.listen();
    QList<QVariantMap> heard;

    void SetUp() override {
        QObject::connect(listening.get(), &toolkit::EventSubscription::event, listening.get(),
                         [this](const QVariant& event) { heard << event.toMap(); });
        test::drainEvents();
    }
    std::unique_ptr<CameraChannel> make() {
        CameraChannel::Options options;
        options.textures = &textures;
        // Each unit "WxH" decodes to a picture of that size, its left half red and its right half
        // blue; "bad" fails as a broken unit does; anything else does not decode.
        options.view.decode = [this](const QByteArray& unit) -> screen::Decoded {
            ++decoded;
            if (unit == "bad")
                return {std::nullopt, QStringLiteral("decode -1094995529")};
            const QList<QByteArray> parts = unit.split('x');
            if (parts.size() != 2)
                return {};
            QImage picture(parts[0].toInt(), parts[1].toInt(), QImage::Format_RGB32);
            picture.fill(Qt::red);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = picture.width() / 2; x < picture.width(); ++x)
                    picture.setPixel(x, y, qRgb(0, 0, 255));
            return {picture};
        };
        // A clock that stands still: no once-a-second timing report joins the size reports.
        options.view.now = [] { return 0.0; };
        VirtualCamera::Options apps;
        apps.open = [](QString*) { return std::make_unique<NoTarget>(); };
        apps.present = [] { return std::optional<QString>(); };
        options.apps = std::make_shared<VirtualCamera>(apps);
        return std::make_unique<CameraChannel>(messenger.hostEnd(), std::move(options));
    }
    int openScreen() { return await(library.call(QStringLiteral("openView"), QVariantMap{{"kind", "screen"}})).toInt(); }
    void send(int view, const QByteArray& frame) {
        toolkit::ByteChannel(messenger.libraryEnd(), QStringLiteral("parvolan/camera/view/%1").arg(view)).send(frame);
    }
};

} // namespace

TEST_F(ScreenViewsTest, AViewsNewestPictureIsInTheRegistryAndItsSizeIsToldOncePerChange) {
    const int view = openScreen();
    const int other = openScreen();
    EXPECT_NE(view, other);
    int told = 0;
    textures.listen(view, [&told] { ++told; });

    send(view, screenFrameOf("64x32"));
    send(view, screenFrameOf("64x32"));
    ASSERT_TRUE(runUntil([&] { return told == 2; }));
    EXPECT_EQ(textures.latest(view).size(), QSize(64, 32));
    EXPECT_TRUE(textures.latest(other).isNull());
    ASSERT_TRUE(runUntil([&] { return !heard.isEmpty(); }));
    test::drainEvents();
    EXPECT_EQ(heard, (QList<QVariantMap>{{{"view", view}, {"w", 64}, {"h", 32}}}));

    // A look is never drawn on a screen: the picture stays as it was decoded.
    await(library.call(QStringLiteral("look"), QVariantMap{{"view", view}, {"look", QVariantMap{{"turns", 1}}}}));
    send(view, screenFrameOf("64x32"));
    ASSERT_TRUE(runUntil([&] { return told == 3; }));
    EXPECT_EQ(textures.latest(view).size(), QSize(64, 32));

    // A new size is told; a frame of another kind or version, or with no unit, is never decoded.
    send(view, screenFrameOf("80x40"));
    ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard.last(), (QVariantMap{{"view", view}, {"w", 80}, {"h", 40}}));
    const int before = decoded.load();
    QByteArray wrongVersion = screenFrameOf("8x8");
    wrongVersion[2] = 2;
    send(view, wrongVersion);
    send(view, QByteArray("VX") + QByteArray(30, '\0'));
    send(view, screenFrameOf({}));
    test::drainEvents();
    EXPECT_EQ(decoded.load(), before);

    // Closed: its picture goes, and frames sent to it after are not decoded.
    EXPECT_EQ(await(library.call(QStringLiteral("closeView"), QVariantMap{{"view", view}})), QVariant());
    EXPECT_TRUE(textures.latest(view).isNull());
    send(view, screenFrameOf("8x8"));
    test::drainEvents();
    EXPECT_EQ(decoded.load(), before);
}

// A phone's screen shared sideways: each frame says how far its picture is turned, and the view
// shows it upright, its size told as shown.
TEST_F(ScreenViewsTest, AFramesTurnsStandThePictureUpright) {
    const int view = openScreen();
    int told = 0;
    textures.listen(view, [&told] { ++told; });

    send(view, screenFrameOf("64x32", 1));
    ASSERT_TRUE(runUntil([&] { return told == 1; }));
    QImage shown = textures.latest(view);
    ASSERT_EQ(shown.size(), QSize(32, 64));
    // A quarter turn clockwise: the left (red) half is on top.
    EXPECT_EQ(shown.pixel(16, 8), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(16, 56), qRgb(0, 0, 255));
    ASSERT_TRUE(runUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard.last(), (QVariantMap{{"view", view}, {"w", 32}, {"h", 64}}));

    send(view, screenFrameOf("64x32", 3));
    ASSERT_TRUE(runUntil([&] { return told == 2; }));
    shown = textures.latest(view);
    ASSERT_EQ(shown.size(), QSize(32, 64));
    EXPECT_EQ(shown.pixel(16, 8), qRgb(0, 0, 255));

    send(view, screenFrameOf("64x32", 2));
    ASSERT_TRUE(runUntil([&] { return told == 3; }));
    shown = textures.latest(view);
    ASSERT_EQ(shown.size(), QSize(64, 32));
    EXPECT_EQ(shown.pixel(8, 16), qRgb(0, 0, 255));
}

// A unit the decoder fails on is told to the library with the decoder's words, which has the
// sender send a key picture; the view goes on with the next unit.
TEST_F(ScreenViewsTest, AUnitThatDoesNotDecodeIsToldAndTheViewGoesOn) {
    const int view = openScreen();
    int told = 0;
    textures.listen(view, [&told] { ++told; });

    send(view, screenFrameOf("bad"));
    ASSERT_TRUE(runUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard.first(), (QVariantMap{{"view", view}, {"error", "decode -1094995529"}}));
    EXPECT_EQ(told, 0);
    send(view, screenFrameOf("16x8"));
    ASSERT_TRUE(runUntil([&] { return told == 1; }));
    EXPECT_EQ(textures.latest(view).size(), QSize(16, 8));
}
