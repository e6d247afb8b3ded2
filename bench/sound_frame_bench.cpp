// The time of one engine frame with four sources (this computer's sound and microphone, two
// devices' streams) mixed into four destinations (the speaker, the virtual microphone and two
// devices), levels included: the work the engine does 100 times a second. Printed in
// microseconds per frame; nothing is asserted.
//   sound_frame_bench [frames]     (default 20,000)

#include "app/services/sound_mixing/sound_frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace parvolan;

namespace {

std::vector<std::int16_t> tone(double hz, int channels) {
    std::vector<std::int16_t> samples(std::size_t(kPacketFrames * channels));
    for (int f = 0; f < kPacketFrames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(f * channels + c)] = std::int16_t(12000 * std::sin(2 * M_PI * hz * f / 48000.0));
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20'000;
    const RouteView on{true, AudioState::on, 0.8};
    FrameInput input;
    input.virtualMicOn = true;
    input.sources = {
        FrameSource{AudioPoint{QString(), QStringLiteral("sound")}, 2, tone(440, 2), on, std::nullopt},
        FrameSource{AudioPoint{QString(), QStringLiteral("mic")}, 1, tone(300, 1), on, std::nullopt},
        FrameSource{AudioPoint{QStringLiteral("phone"), QStringLiteral("mic")}, 1, tone(520, 1), on, 3},
        FrameSource{AudioPoint{QStringLiteral("tv"), QStringLiteral("sound")}, 2, tone(660, 2), on, 4},
    };
    input.outputs = {FrameOutput{QStringLiteral("speaker"), on, 40'000},
                     FrameOutput{QStringLiteral("virtualMic"), on, 50'000}};
    input.pushes = {FramePush{1, AudioPoint{QStringLiteral("phone"), QStringLiteral("speaker")}, 128, 0, on, {}},
                    FramePush{2, AudioPoint{QStringLiteral("pad"), QStringLiteral("speaker")}, 129, 0, on, {QStringLiteral("mic")}}};
    SoundLevels levels;
    SoundFrame frame(levels);
    std::size_t mixes = 0;
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < frames; ++n) {
        input.timeUs = std::int64_t(n) * 10'000;
        const FrameResult result = frame.mix(input);
        mixes += result.played.size() + result.sent.size();
        if (n % 7 == 0)
            levels.publish();
    }
    const double us = double(clock.nsecsElapsed()) / 1000.0 / frames;
    std::printf("sound frame, 4 sources into 4 destinations: %.1f us per frame (%.2f %% of its 10 ms), %zu mixes\n", us,
                us / 100.0, mixes);
    return 0;
}
