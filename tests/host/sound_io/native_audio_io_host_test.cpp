// The sound engine's door to the host against the real host end, over a sound server of the
// test's own: what the engine calls arrives as the host understands it, and the host's answers
// and captured sound come back as engine values.

#include "app/services/sound_io/native_audio_io.h"
#include "tests/host/audio/sound_fixture.h"

#include <cmath>

using namespace parvolan;
using namespace parvolan::test;

namespace {

using NativeAudioIOHostTest = SoundTest;

TEST_F(NativeAudioIOHostTest, StatusPlayingAndTheMicrophoneReachTheEngineAsItsValues) {
    NativeAudioIO io(&messenger.libraryEnd());

    const AudioHardware hardware = await(io.status());
    EXPECT_EQ(hardware.mic, QStringLiteral("granted"));
    EXPECT_TRUE(hardware.systemAudio);
    EXPECT_TRUE(hardware.fastPlay);

    // A player opens with a latency, and a 20 ms tone written to it is held ahead.
    EXPECT_GT(await(io.openPlayer(QStringLiteral("tone"), 2)), 0);
    std::vector<std::int16_t> samples(960 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i / 2) / 48000.0));
    EXPECT_GT(await(io.write(QStringLiteral("tone"), samples)), 0);
    EXPECT_EQ(await(io.write(QStringLiteral("no such player"), samples)), -1);
    await(io.closePlayer(QStringLiteral("tone")));

    // What the microphone hears arrives as captured chunks of the microphone, mono.
    QList<AudioCaptured> chunks;
    QObject::connect(&io, &AudioIO::captured, &io, [&](const AudioCaptured& chunk) { chunks.append(chunk); });
    drainEvents();
    await(io.startCapture(QStringLiteral("mic")));
    play(1000, 1.0, 0.5, QStringLiteral("test-microphone-feed"));
    ASSERT_TRUE(runUntil([&] { return !chunks.isEmpty(); }, 5000));
    EXPECT_EQ(chunks[0].source, QStringLiteral("mic"));
    EXPECT_EQ(chunks[0].channels, 1);
    EXPECT_FALSE(chunks[0].samples.empty());
    await(io.stopCapture(QStringLiteral("mic")));

    // A method this host does not have is the engine's "unsupported", not a fault.
    EXPECT_FALSE(await(io.fastUdpPlace()).has_value());
}

} // namespace
