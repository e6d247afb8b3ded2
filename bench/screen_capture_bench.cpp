// The processor time of the screen's capture and encoding at 1080p30 on an X server of its own,
// while another client keeps the screen changing; scripts/bench runs ffmpeg's x11grab into
// libx264 (zerolatency) on the same screen beside it (bench/screen_capture_bench.sh).
//   screen_capture_bench animate SECONDS   draws moving blocks on the root window, 30 times a second
//   screen_capture_bench ours SECONDS      prints "cpu <processor seconds per second> frames <n>"
#include "host/screen/screen_feature.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <X11/Xlib.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int animate(int seconds) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds); ++frame) {
        // A desktop's kind of change: a few windows' worth of blocks moving, text-like stripes.
        XSetForeground(display, gc, 0x305070);
        XFillRectangle(display, root, gc, 0, 0, 1920, 1080);
        for (int i = 0; i < 6; ++i) {
            XSetForeground(display, gc, 0x40a0e0u + 0x201000u * unsigned(i));
            XFillRectangle(display, root, gc, (frame * (4 + i) + i * 300) % 1700, 100 + i * 150, 220, 120);
        }
        XSetForeground(display, gc, 0xf0f0f0);
        for (int x = 0; x < 1920; x += 12)
            XFillRectangle(display, root, gc, (x + frame * 3) % 1920, 950, 5, 14);
        XSync(display, False);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * (frame + 1)));
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}

int ours(int argc, char** argv, int seconds) {
    QCoreApplication application(argc, argv);
    parvolan::toolkit::Messenger messenger;
    parvolan::screen::ScreenFeature screen(messenger.hostEnd());
    parvolan::toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/screen"));
    parvolan::toolkit::EventChannel events(messenger.libraryEnd(), QStringLiteral("parvolan/screen/events"));
    auto listening = events.listen();
    int frames = 0;
    QObject::connect(listening.get(), &parvolan::toolkit::EventSubscription::event, listening.get(),
                     [&](const QVariant& event) { frames += event.toMap().contains(QStringLiteral("data")); });
    double startedCpu = 0;
    QElapsedTimer wall;
    channel.invokeMethod(QStringLiteral("start"),
                         QVariantMap{{QStringLiteral("fps"), 30}, {QStringLiteral("quality"), QStringLiteral("fullHd")}},
                         [&](const parvolan::toolkit::MethodOutcome& outcome) {
                             if (!std::holds_alternative<QVariant>(outcome)) {
                                 std::fprintf(stderr, "screen_capture_bench: the capture did not start\n");
                                 QCoreApplication::exit(1);
                                 return;
                             }
                             startedCpu = processorSeconds();
                             frames = 0;
                             wall.start();
                             QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
                         });
    const int status = application.exec();
    if (status != 0)
        return status;
    const double cpu = (processorSeconds() - startedCpu) / (double(wall.elapsed()) / 1000.0);
    std::printf("cpu %.3f frames %d\n", cpu, frames);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: screen_capture_bench animate|ours SECONDS\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    const int seconds = std::max(1, std::atoi(argv[2]));
    if (mode == "animate")
        return animate(seconds);
    if (mode == "ours")
        return ours(argc, argv, seconds);
    return 2;
}
