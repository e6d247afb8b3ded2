// The camera engine as the composition root wires it, watching a phone's camera over the real peer
// link: the phone joined this computer and links its camera to it, as a phone does, and the
// H.264 pictures the phone lends reach the computer's host view as the phone encoded them.

#include "app/main/camera_engine_wiring.h"
#include "app/core/host/platform_channels.h"
#include "app/services/picture_sharing/camera_views.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/support/settled_temp_dir.h"
#include "tests/support/test_camera_device.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class CameraEngineWiringTest : public ::testing::Test, protected PhoneWatchedHere {
protected:
    void SetUp() override {
        clip = TestClip::make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc=size=320x240:rate=15")},
                              320, 240, 30);
        if (!clip)
            GTEST_SKIP() << "ffmpeg with libx264 is missing (scripts/setup installs it)";
        PlatformChannels::install(&messenger.libraryEnd());
        makeDevices(dir.path(), *clip, views);
        ASSERT_TRUE(runUntil([&] { return host.cameraListening(); }));
        key = joinAsAPhone(*phone, *computer);
        ASSERT_FALSE(key.isEmpty());
    }
    // Once connected the phone links its camera, so the computer hears that it has one.
    void phoneLinks() {
        ASSERT_TRUE(lender->linkTo(phone->hub->clients().value(0)));
        ASSERT_TRUE(runUntil([&] { return parts->engine().canWatch(key); })) << "the phone says it has a camera";
    }
    void TearDown() override {
        endDevices();
        drainEvents();
        PlatformChannels::install(nullptr);
    }

    const CameraWatch* watch() const { return parts->engine().watching(key); }
    void startWatching() {
        startDetached(parts->engine().watch(key, QStringLiteral("Pixel")), QStringLiteral("Test"));
        ASSERT_TRUE(runUntil([&] { return watch() && watch()->state != CameraState::starting; }, 10'000));
    }
    QList<QByteArray> shownPictures() const {
        QList<QByteArray> pictures;
        if (watch() && watch()->view)
            for (const QByteArray& frame : host.shown.value(*watch()->view))
                if (const std::optional<CameraFrame> decoded = CameraFrame::decode(frame))
                    pictures.append(decoded->payload);
        return pictures;
    }

    std::optional<TestClip> clip;
    test::SettledTempDir dir;
    toolkit::Messenger messenger;
    FakeScreenHost host{messenger};
    CameraViews views{&messenger.libraryEnd()};
    QString key;
};

TEST_F(CameraEngineWiringTest, ThePhoneLendsItsCameraOnceItsOwnerAllowsAndItsPicturesReachTheView) {
    phoneLinks();
    startWatching();
    ASSERT_EQ(watch()->state, CameraState::live) << watch()->status.value_or(QString()).toStdString();
    ASSERT_EQ(lender->asked().size(), 1);
    EXPECT_EQ(lender->asked()[0].kind, QStringLiteral("camera"));
    EXPECT_EQ(watch()->info.lenses.size(), 2) << "what the phone said it has";
    EXPECT_EQ(lender->camera().starts, 1);

    // The pictures arrive whole and in the order the phone's encoder made them (pacing may leave
    // some out), from a key one on.
    ASSERT_TRUE(runUntil([&] { return shownPictures().size() >= 8; }, 10'000));
    const QList<QByteArray> pictures = shownPictures();
    const auto indexOf = [&](const QByteArray& picture) {
        for (qsizetype i = 0; i < clip->units.size(); ++i)
            if (clip->units[i].data == picture)
                return i;
        return qsizetype(-1);
    };
    qsizetype at = indexOf(pictures.first());
    ASSERT_GE(at, 0) << "the first picture shown is one the phone made";
    EXPECT_TRUE(clip->units[at].key) << "a watcher cannot decode what comes before a key picture";
    for (qsizetype i = 1; i < pictures.size(); ++i) {
        const qsizetype next = indexOf(pictures[i]);
        ASSERT_GE(next, 0) << "picture " << i << " is one the phone made";
        EXPECT_NE(next, at) << "picture " << i << " came twice";
        at = next;
    }

    // The computer stops watching: the phone's lend ends.
    parts->engine().stop(key);
    EXPECT_TRUE(runUntil([&] { return lender->engine().lent().isEmpty(); }));
}

// The phone has not linked its camera: the computer asks it, through the camera row's events, to
// dial back, and the socket it opens on the computer's server is the link the watch waited for.
TEST_F(CameraEngineWiringTest, APhoneAskedToDialBackWhoseOwnerSaysNoLendsNothingAndTheWatchSaysSo) {
    lender->ownerAnswers(AudioAnswer::no);
    ASSERT_FALSE(computer->hub->devices().first().client) << "the computer only holds the phone's session";
    startWatching();
    EXPECT_EQ(watch()->state, CameraState::failed);
    EXPECT_EQ(watch()->status, QStringLiteral("Pixel did not allow it"));
    EXPECT_EQ(lender->camera().starts, 0);
    EXPECT_TRUE(shownPictures().isEmpty());
    EXPECT_EQ(lender->asked().size(), 1) << "the phone's owner was asked over the link it dialled back";
}

} // namespace
