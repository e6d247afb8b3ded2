// The processor time of the sound engine with four shares running between two computers in one
// process: the desk hears the laptop's sound and microphone, and the laptop takes the desk's sound
// and microphone, each over a link of its own kind (text and audio frames through the event loop,
// as a socket carries them). The host's sound is the tests' recording stand-in, fed 20 ms chunks
// as a capture delivers them, so what is measured is the engines' own work: ticks, mixing,
// packets, jitter buffers and players' feeding, at both ends. The same feeding with no share
// running is taken off. Printed beside the reference the caller measured (PipeWire's
// module-rtp-sink and module-rtp-source carrying one stream, bench/sound_engine_bench.sh);
// nothing is asserted.
//   sound_engine_bench SECONDS [REFERENCE_MS_PER_SECOND]

#include "tests/app/services/sound_media/sound_plane_fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

double cpuMs() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
}

// Processor milliseconds per second of wall time while the loop runs for `seconds`.
double cpuWhile(int seconds) {
    const double before = cpuMs();
    QElapsedTimer wall;
    wall.start();
    runUntil([] { return false; }, seconds * 1000);
    return (cpuMs() - before) / (double(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const double reference = argc > 2 ? std::atof(argv[2]) : 0.0;

    Computer desk(QStringLiteral("aaa"), QStringLiteral("Desk"));
    Computer laptop(QStringLiteral("bbb"), QStringLiteral("Laptop"));
    desk.peers.peers = {{"bbb", "Laptop", "computer", {}}};
    laptop.peers.peers = {{"aaa", "Desk", "computer", {}}};
    desk.canDial(laptop, QStringLiteral("aaa"));
    laptop.canDial(desk, QStringLiteral("bbb"));
    for (Computer* c : {&desk, &laptop})
        c->engine->setAsker([](AudioAsk) -> Task<AudioAnswer> { co_return AudioAnswer::always; });
    await(desk.engine->load());
    await(laptop.engine->load());
    QTimer feeding;
    feeding.setInterval(20);
    QObject::connect(&feeding, &QTimer::timeout, [&] {
        for (Computer* c : {&desk, &laptop}) {
            c->io.capture(QStringLiteral("system"), 440);
            c->io.capture(QStringLiteral("mic"), 700);
        }
    });
    feeding.start();

    const double idle = cpuWhile(seconds);
    for (const SoundShare share : {SoundShare::hearIt, SoundShare::itsMic, SoundShare::playOnIt, SoundShare::myMic})
        await(desk.engine->share(QStringLiteral("bbb"), share, true));
    const bool running = runUntil([&] {
        for (const SoundShare share : {SoundShare::hearIt, SoundShare::itsMic, SoundShare::playOnIt, SoundShare::myMic})
            if (desk.engine->shareState(QStringLiteral("bbb"), share).state != AudioState::on)
                return false;
        return true;
    }, 10'000);
    if (!running) {
        std::fprintf(stderr, "sound_engine_bench: the four shares did not all start\n");
        return 1;
    }
    const double busy = cpuWhile(seconds);
    const double ours = std::max(0.0, busy - idle);
    if (reference > 0)
        std::printf("bench: sound engine CPU with four shares (both ends, %d s): ours %.1f ms per second, "
                    "module-rtp-sink+source (one stream, both ends) %.1f ms per second, ratio %.2f\n",
                    seconds, ours, reference, ours / reference);
    else
        std::printf("bench: sound engine CPU with four shares (both ends, %d s): ours %.1f ms per second, "
                    "no reference measured\n",
                    seconds, ours);
    std::fflush(stdout);
    // The engines end before the stand-ins they play on.
    feeding.stop();
    await(desk.engine->stopAll());
    return 0;
}
