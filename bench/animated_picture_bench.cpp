// Memory of the image page's animated pictures: a GIF of 4800 × 3200 played for three seconds in
// a window, by the page's frame-by-frame player bounded to the live page's 2400 px, against Qt
// Quick's AnimatedImage, which plays at the file's own size (its sourceSize is read-only in this
// Qt, so it cannot be bounded). Each runs in a process of its own; the figure is the growth of
// the peak resident memory from before the picture was asked for.
//   animated_picture_bench

#include "app/presentation/viewers/velk_real_time_image.h"
#include "bench/bench_support.h"
#include "tests/app/presentation/viewers/viewer_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace parvolan;
using namespace parvolan::bench;

namespace {

constexpr int kBound = 2400;
constexpr int kPlayMs = 3000;

void play(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// One mode in this process: prints the peak's growth in MiB.
int child(const QString& mode, const QString& gif) {
    QQuickWindow window;
    window.resize(1000, 720);
    window.show();
    play(300);
    const qint64 before = statusKiB("VmRSS:");
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> item;
    if (mode == QLatin1String("ours")) {
        auto* image = new VelkRealTimeImage;
        image->setParentItem(window.contentItem());
        image->setSize(window.size());
        image->setMaxWidth(kBound);
        image->setMaxHeight(kBound);
        image->setPath(gif);
        item.reset(image);
    } else {
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick\nAnimatedImage { cache: false; asynchronous: true; source: \"%1\" }\n")
                              .arg(QUrl::fromLocalFile(gif).toString())
                              .toUtf8(),
                          QUrl());
        item.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!item) {
            std::fputs(qPrintable(component.errorString()), stderr);
            return 1;
        }
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
    }
    play(kPlayMs);
    const qint64 peak = statusKiB("VmHWM:");
    std::printf("%.1f\n", double(peak - before) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2)
        return child(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("huge.gif"));
    QFile file(gif);
    if (!file.open(QIODevice::WriteOnly) || file.write(test::animatedGif(4800, 3200, 12, 4)) <= 0) {
        std::fprintf(stderr, "animated_picture_bench: could not write the GIF\n");
        return 1;
    }
    file.close();
    const struct {
        const char* mode;
        const char* label;
    } modes[] = {{"ours", "frame by frame within 2400 px"}, {"plain", "AnimatedImage"}};
    for (const auto& m : modes) {
        QProcess run;
        run.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(m.mode), gif});
        if (!run.waitForFinished(60'000) || run.exitCode() != 0) {
            std::fprintf(stderr, "animated_picture_bench: %s failed: %s\n", m.mode, run.readAllStandardError().constData());
            return 1;
        }
        std::printf("animated picture 4800x3200 GIF, %d s: %s: peak memory +%s MiB\n", kPlayMs / 1000, m.label,
                    run.readAllStandardOutput().trimmed().constData());
    }
    return 0;
}
