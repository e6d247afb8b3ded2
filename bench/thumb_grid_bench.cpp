// A grid of 1,000 photos as the file pages show them: the time from showing the grid until
// every tile of the first screenful shows its picture (the host's thumbnailer makes the
// thumbnails, the tiles decode them at their size), side by side with the ffmpeg tool scaling
// the same photos to the same width, one process per file, at most three at a time as the
// thumbnailer runs. Tiles below the first screen are never made, so they cost nothing.
//
//   thumb_grid_bench [--files N] [--runs N]
#include "app/presentation/theme/theme_context.h"
#include "app/presentation/thumbs/thumbs_context.h"
#include "app/presentation/theme/system_motion.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"
#include "app/services/files/thumbnail_queue.h"
#include "bench/bench_support.h"
#include "host/media_tools.h"
#include "toolkit/completer.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

using namespace parvolan;
using bench::median;

namespace {

constexpr int kParallel = 3;
constexpr double kTile = 120;
constexpr QSize kWindow(1440, 900);

const char* kGrid = R"(
import QtQuick
import Parvolan.Thumbs
GridView {
    property var paths: []
    cellWidth: 140
    cellHeight: 140
    model: paths
    delegate: VelkFileThumb { required property string modelData; path: modelData; size: 120; radius: 12 }
}
)";

Task<QVariant> callHost(toolkit::MethodChannel* channel, QString method, QVariantMap arguments) {
    toolkit::Completer<QVariant> answer;
    channel->invokeMethod(method, arguments, [answer](toolkit::MethodOutcome outcome) mutable {
        if (const auto* value = std::get_if<QVariant>(&outcome))
            answer.complete(*value);
        else
            answer.complete(QVariant());
    });
    const QVariant value = co_await answer;
    co_return value;
}

void collectPictures(QQuickItem* from, std::vector<QQuickItem*>& pictures) {
    if (from->objectName() == QLatin1String("picture"))
        pictures.push_back(from);
    for (QQuickItem* child : from->childItems())
        collectPictures(child, pictures);
}

// The first screenful's tiles, once the grid made them, and how many show their picture.
struct Screenful {
    int tiles = 0;
    int shown = 0;
};

Screenful look(QQuickItem* grid) {
    std::vector<QQuickItem*> pictures;
    collectPictures(grid, pictures);
    Screenful screen;
    for (QQuickItem* picture : pictures) {
        const QPointF at = picture->mapToItem(grid, QPointF(0, 0));
        if (at.y() >= grid->height())
            continue; // made ahead of scrolling, not on the screen
        ++screen.tiles;
        if (picture->isVisible() && picture->property("status").toInt() == 1)
            ++screen.shown;
    }
    return screen;
}

// Answers the time to the full first screenful and the paths on it.
double oursSeconds(const QStringList& photos, const QString& cache, QStringList* onScreen) {
    QDir(cache).removeRecursively();
    toolkit::Messenger messenger;
    MediaTools::Options options;
    options.folder = cache;
    MediaTools tools(messenger.hostEnd(), options);
    toolkit::MethodChannel channel(messenger.libraryEnd(), QStringLiteral("parvolan/media_tools"));
    Thumbnails thumbnails([&channel](QString method, QVariantMap arguments) { return callHost(&channel, method, arguments); },
                          [](QString) -> Task<std::optional<QByteArray>> { co_return std::nullopt; },
                          [](int ms, std::function<void()> fire) { QTimer::singleShot(ms, std::move(fire)); });
    SystemMotion motion(nullptr);
    const ThemeContextScope theme(ThemeContext{.motion = &motion});
    const ThumbsContextScope thumbs(ThumbsContext{.thumbnails = &thumbnails, .motion = &motion});

    QQuickWindow window;
    window.resize(kWindow);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kGrid, QUrl(QStringLiteral("qrc:/thumb_grid_bench.qml")));
    std::unique_ptr<QObject> made(component.create());
    auto* grid = qobject_cast<QQuickItem*>(made.get());
    if (!grid) {
        std::fprintf(stderr, "thumb_grid_bench: %s\n", qPrintable(component.errorString()));
        return -1;
    }
    grid->setParentItem(window.contentItem());
    grid->setSize(QSizeF(kWindow));
    grid->setProperty("cacheBuffer", 0);

    QElapsedTimer timer;
    timer.start();
    grid->setProperty("paths", photos);
    window.show();
    Screenful screen;
    while (timer.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        screen = look(grid);
        if (screen.tiles > 0 && screen.shown == screen.tiles)
            break;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (screen.shown != screen.tiles)
        std::fprintf(stderr, "only %d of %d tiles show their picture\n", screen.shown, screen.tiles);
    onScreen->clear();
    for (int i = 0; i < screen.tiles && i < photos.size(); ++i)
        onScreen->append(photos[i]);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir work;
    const std::optional<bench::PhotoRun> prepared = bench::preparePhotoRun("thumb_grid_bench", app.arguments(), work);
    if (!prepared)
        return 1;
    const int files = prepared->files;
    const int runs = prepared->runs;
    const QString tool = prepared->ffmpeg;
    const QStringList& paths = prepared->paths;

    const int width = thumbrules::thumbPx(kTile, 1);
    std::vector<double> ours;
    std::vector<double> theirs;
    QStringList onScreen;
    for (int run = 0; run < runs; ++run) {
        const double seconds = oursSeconds(paths, work.filePath(QStringLiteral("cache")), &onScreen);
        if (seconds < 0)
            return 1;
        ours.push_back(seconds);
        theirs.push_back(bench::ffmpegSeconds(tool, onScreen, width, work.filePath(QStringLiteral("ffmpeg")), kParallel));
    }
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("bench: thumbnail grid of %d photos, first screenful of %lld time: ours %.2f s, ffmpeg %.2f s, ratio %.2f\n",
                files, qlonglong(onScreen.size()), a, b, a / b);
    return 0;
}
