// Thumbnails of a folder of photos, timed side by side with the ffmpeg tool scaling the same
// files (one process per file) in the same run, so the ratio holds on any machine. Both make
// JPEGs of the same size and run at most three at a time, as the host's thumbnailer does.
//
//   thumbnails_bench [--files N] [--runs N]
#include "bench/bench_support.h"
#include "host/media_tools.h"
#include "toolkit/messenger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

using namespace parvolan;
using bench::median;

namespace {

constexpr int kParallel = 3;
constexpr int kSize = 448; // the default thumbnail size: a 896-pixel box

double oursSeconds(const QStringList& photos, const QString& cache) {
    QDir(cache).removeRecursively();
    toolkit::Messenger messenger;
    MediaTools::Options options;
    options.folder = cache;
    MediaTools tools(messenger.hostEnd(), options);
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/media_tools"));
    int answered = 0;
    int made = 0;
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    for (const QString& photo : photos) {
        channel.invokeMethod(QStringLiteral("thumbnail"),
                             QVariantMap{{QStringLiteral("path"), photo}, {QStringLiteral("kind"), QStringLiteral("image")},
                                         {QStringLiteral("size"), kSize}},
                             [&](toolkit::MethodOutcome outcome) {
                                 if (const auto* value = std::get_if<QVariant>(&outcome); value && !value->toString().isEmpty())
                                     ++made;
                                 if (++answered == photos.size())
                                     loop.quit();
                             });
    }
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (made != photos.size())
        std::fprintf(stderr, "only %d of %lld thumbnails made\n", made, qlonglong(photos.size()));
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir work;
    const std::optional<bench::PhotoRun> prepared = bench::preparePhotoRun("thumbnails_bench", app.arguments(), work);
    if (!prepared)
        return 1;
    const int files = prepared->files;
    const int runs = prepared->runs;
    const QString tool = prepared->ffmpeg;
    const QStringList& paths = prepared->paths;

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(oursSeconds(paths, work.filePath(QStringLiteral("cache"))));
        theirs.push_back(bench::ffmpegSeconds(tool, paths, 2 * kSize, work.filePath(QStringLiteral("ffmpeg")), kParallel));
    }
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("bench: thumbnails of %d photos time: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n", files, a, b, a / b);
    return 0;
}
