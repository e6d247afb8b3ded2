// The loudness outline of a 10-minute song (160 bars, as the player asks), ours against the ffmpeg
// tool decoding the same file to raw samples, in the same run. Ours reads only a window per bar;
// the reference decodes everything, which is what a whole-file outline would cost.
//
//   waveform_bench [--runs N]
#include "bench/bench_support.h"
#include "host/media/audio_facts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace parvolan;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 7;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at >= 0)
        runs = std::max(1, arguments.value(at + 1).toInt());
    QTemporaryDir folder;
    const QString song = folder.filePath(QStringLiteral("song.mp3"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=220:sample_rate=44100:duration=600", "-ac", "2", "-b:a", "192k", song});
    if (!make.waitForFinished(600'000) || make.exitCode() != 0) {
        std::fprintf(stderr, "waveform_bench: ffmpeg could not make the song\n");
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> reference;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto bars = media::waveform(song, 160);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!bars || bars->size() != 160) {
            std::fprintf(stderr, "waveform_bench: no outline\n");
            return 1;
        }
        QProcess decode;
        timer.restart();
        decode.start(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", song, "-f", "f32le",
                                                "-acodec", "pcm_f32le", "-y", "/dev/null"});
        decode.waitForFinished(600'000);
        reference.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double mine = bench::median(ours);
    const double theirs = bench::median(reference);
    std::printf("bench: waveform of a 10-minute song time: ours %.1f ms, ffmpeg decoding to raw samples %.1f ms, ratio %.3f\n",
                mine, theirs, mine / theirs);
    return 0;
}
