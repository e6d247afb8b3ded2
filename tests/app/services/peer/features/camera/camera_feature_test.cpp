#include "app/services/peer/features/camera/camera_feature.h"
#include "app/services/peer/features/screen/screen_feature.h"
#include "app/services/peer/features/sound/sound_feature.h"
#include "tests/support/socket_feature_fixture.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class CameraFeatureTest : public PeerSocketFeatureTest {
protected:
    void SetUp() override {
        PeerSocketFeatureTest::SetUp();
        take();
        m_camera = join<CameraFeature>(socketDeps());
        await(m_service->start());
    }

    std::shared_ptr<CameraFeature> m_camera;
};

} // namespace

TEST_F(CameraFeatureTest, ASocketReachesItsTakerWithTheCallersSession) {
    const auto client = device({QStringLiteral("inbox")});
    talksAndPings(client, await(client->openCamera()));
}

// Nobody takes camera pictures here: the socket is refused with the row's sentence.
TEST_F(CameraFeatureTest, RefusesItsSocketsWhileNothingTakesThem) {
    m_taker->remove();
    const auto client = device({});
    const PeerAnswer answer = answerTo(upgrade("/camera", client->token()));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error(), QStringLiteral("No camera here"));
    EXPECT_THROW(await(client->openCamera()), PeerNetworkException);
    EXPECT_TRUE(m_handed.isEmpty());
}

// "camera" is announced by a feature that joined while something takes its sockets, never by one
// nobody serves.
TEST_F(CameraFeatureTest, AnnouncesItsWordOnlyWhileSomethingTakesItsSockets) {
    EXPECT_TRUE(m_service->state()->words().contains(QStringLiteral("camera")));
    PeerSocketDeps nobody = socketDeps();
    nobody.taker = std::make_shared<PeerChannelTaker>();
    EXPECT_TRUE(CameraFeature(nobody).words().isEmpty());
    nobody.taker = nullptr;
    EXPECT_TRUE(CameraFeature(nobody).words().isEmpty());
}

// The dial-backs of sound, camera and screen wait in the one queue of viewer events: once per
// kind, only for a device that has the kind, and no more than four events in all.
TEST_F(CameraFeatureTest, QueuesADialBackOncePerKindAndNoMoreThanFour) {
    const auto sound = join<SoundFeature>(socketDeps());
    const auto screen = join<ScreenFeature>(socketDeps());
    const auto client = device({QStringLiteral("camera"), QStringLiteral("screen")});
    const QString token = client->token();
    EXPECT_TRUE(m_camera->queueDial(token));
    EXPECT_TRUE(m_camera->queueDial(token));
    EXPECT_EQ(m_events->waiting(token).size(), 1);
    EXPECT_FALSE(sound->queueDial(token)) << "the device has no sound";
    EXPECT_FALSE(m_camera->queueDial(QStringLiteral("nobody")));
    ASSERT_TRUE(m_events->queue(token, {{QStringLiteral("kind"), QStringLiteral("offer")}}));
    ASSERT_TRUE(m_events->queue(token, {{QStringLiteral("kind"), QStringLiteral("file")}}));
    EXPECT_TRUE(screen->queueDial(token));
    EXPECT_EQ(m_events->waiting(token).size(), 4);
    EXPECT_TRUE(screen->queueDial(token));
    m_events->withdraw(token, {{QStringLiteral("kind"), QStringLiteral("screen")}});
    ASSERT_TRUE(m_events->queue(token, {{QStringLiteral("kind"), QStringLiteral("more")}}));
    EXPECT_FALSE(screen->queueDial(token));
    await(m_service->stop());
    EXPECT_FALSE(m_camera->queueDial(token));
}

// Without a queue of viewer events no dial-back can be asked for.
TEST_F(CameraFeatureTest, NoDialBackWithoutAQueue) {
    PeerSocketDeps deps = socketDeps();
    deps.events = nullptr;
    const auto alone = std::make_shared<CameraFeature>(deps);
    const auto client = device({QStringLiteral("camera")});
    EXPECT_FALSE(alone->queueDial(client->token()));
    EXPECT_TRUE(m_events->waiting(client->token()).isEmpty());
}
