// CPU while playing a 1080p video: the video player of the cinema page, on the media backend the
// program runs, plays a made-up 1080p H.264 clip with sound to its end, its frames delivered to a video sink as the page's surface
// receives them; ffplay -nodisp plays the same file. Both run with no sound device (ffplay
// through SDL's dummy driver), so the numbers are decoding and timing, not the speaker. ffplay
// decodes no pictures without a display: its number is the floor that the sound and the clock cost.
// Prints one line: bench: video playback cpu time: ours <s>, ffplay -nodisp <s>, ratio.
//   video_play_bench [seconds] [runs]

#include "app/presentation/video/video_controller.h"
#include "app/services/playback/media_backend.h"
#include "bench/bench_support.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QVideoSink>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool makeClip(const QString& path, int seconds) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(seconds),
                  "-f", "lavfi", "-i", QStringLiteral("sine=d=%1").arg(seconds), "-c:v", "libx264", "-preset", "veryfast",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    return ffmpeg.waitForFinished(600'000) && ffmpeg.exitCode() == 0;
}

// Plays the clip to its end; answers the CPU seconds it took, or a negative number when it failed.
double playOurs(const QString& path) {
    parvolan::MediaVideoController player(path, QUrl::fromLocalFile(path));
    QVideoSink sink;
    player.attachSurface(&sink);
    int frames = 0;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&frames] { ++frames; });
    QEventLoop loop;
    bool started = false;
    bool seenPlaying = false; // GStreamer says it plays a moment after play() returns
    QObject::connect(&player, &parvolan::VideoController::changed, &loop, [&] {
        if (!player.error().isEmpty())
            loop.exit(1);
        else if (player.initialised() && !started) {
            started = true;
            player.play();
        } else if (started && player.playing())
            seenPlaying = true;
        else if (seenPlaying && !player.playing())
            loop.exit(0);
    });
    const double before = cpuSeconds(RUSAGE_SELF);
    if (loop.exec() != 0 || frames == 0) {
        std::fprintf(stderr, "video_play_bench: our player failed (%d frames): %s\n", frames,
                     qPrintable(player.error()));
        return -1;
    }
    return cpuSeconds(RUSAGE_SELF) - before;
}

double playFfplay(const QString& path) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffplay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    ffplay.setProcessEnvironment(environment);
    ffplay.start(QStringLiteral("ffplay"), {"-v", "error", "-nodisp", "-autoexit", path});
    if (!ffplay.waitForFinished(600'000) || ffplay.exitCode() != 0) {
        std::fprintf(stderr, "video_play_bench: ffplay failed\n");
        return -1;
    }
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

} // namespace

int main(int argc, char** argv) {
    // The program's own backend unless the run names another to compare against.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        parvolan::chooseMediaBackend();
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    if (!makeClip(clip, seconds)) {
        std::fprintf(stderr, "video_play_bench: ffmpeg could not make the clip\n");
        return 1;
    }
    std::vector<double> ours, reference;
    for (int run = 0; run < runs; ++run) {
        const double our = playOurs(clip);
        const double theirs = playFfplay(clip);
        if (our < 0 || theirs < 0)
            return 1;
        ours.push_back(our);
        reference.push_back(theirs);
    }
    const double o = parvolan::bench::median(ours), r = parvolan::bench::median(reference);
    std::printf("bench: video playback cpu time (%d s of 1080p30): ours %.2f s, ffplay -nodisp %.2f s, ratio %.2f\n",
                seconds, o, r, r > 0 ? o / r : 0.0);
    return 0;
}
