#include "app/presentation/video/video_controller.h"
#include "tests/app/presentation/media_streamed/device_file.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace parvolan {
namespace {

// The other device's video in the viewer's player.
class StreamedVideo : public test::DeviceVideo {
protected:
    void SetUp() override {
        DeviceVideo::SetUp();
        if (HasFatalFailure())
            return;
        player = std::make_unique<MediaVideoController>(QStringLiteral("/Films/holiday.webm"), streamed);
        ASSERT_TRUE(test::runUntil([&] { return player->initialised() || !player->error().isEmpty(); }, 20'000));
        ASSERT_TRUE(player->error().isEmpty()) << player->error().toStdString();
    }

    // Playing, the player reaches `at` and goes on from there: not from where it stood, and not
    // from the start.
    ::testing::AssertionResult playsFrom(qint64 at) {
        player->play();
        if (!test::runUntil([&] { return player->playing() && player->position() >= at + 500; }, 20'000))
            return ::testing::AssertionFailure() << "at " << player->position() << " ms, asked " << at << " ms";
        if (player->position() > at + 15'000)
            return ::testing::AssertionFailure() << "past the place asked: " << player->position() << " ms";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<MediaVideoController> player;
};

// A cast pauses the player here and moves it to the receiver's place before it plays on; the
// viewer's own moves come while it plays, forward and back; a kept place comes before it starts.
TEST_F(StreamedVideo, MovesWhereAskedBeforeItStartsPausedAndPlaying) {
    player->seek(30'000);
    EXPECT_TRUE(playsFrom(30'000));

    player->pause();
    ASSERT_TRUE(test::runUntil([&] { return !player->playing(); }));
    player->seek(80'000);
    EXPECT_TRUE(playsFrom(80'000));

    player->seek(10'000);
    EXPECT_TRUE(playsFrom(10'000));
}

} // namespace
} // namespace parvolan
