// When what the engine writes to a player will be heard: the frame the playout in front of it
// picks for "now" depends on it, on every computer that plays one sound in step.

#include "sound_plane_fakes.h"

#include "app/services/sound_media/player_pipe.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

TEST(PlayerPipe, TheNewestFrameIsHeardWhenTheHostSaysWithTheOutputsDelayCountedOnce) {
    RecordingAudioIO io;
    // The player told 20 ms of latency when it opened; the sound server has since gone to longer
    // cycles and holds 40 ms before the speaker.
    io.outputDelayFrames = 1920;
    await(io.openPlayer(QStringLiteral("out"), 2, QStringLiteral("speaker")));
    const std::int64_t now = 5'000'000;
    PlayerPipe pipe(io, QStringLiteral("out"), 2, 20'000, [now] { return now; });

    pipe.write(std::vector<std::int16_t>(2 * 480, 1000));
    // Until the host answers, the 10 ms written are reckoned to follow the latency told.
    ASSERT_TRUE(runUntil([&] { return pipe.writtenUntil() != now + 20'000 + 10'000; }, 2000));
    // The answer (480 frames held, 1920 on their way to the speaker) is the whole wait: 50 ms,
    // not 70 ms with the latency added once more. The stand-in drains in real time, so a slow
    // turn of the loop may take a frame or two off.
    EXPECT_LE(pipe.writtenUntil(), now + 50'000);
    EXPECT_GE(pipe.writtenUntil(), now + 49'000);
    EXPECT_FALSE(pipe.broken());
}
