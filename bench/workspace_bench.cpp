// The local file page on big folders, side by side with a plain Qt Quick grid of the same names:
//
//   bench: workspace folder open time (10000 files): ours <x> ms, plain grid <y> ms, ratio <x/y>
//          (ls -l of the folder printed beside)
//   bench: workspace scroll frame time (10000 files): ours <x> ms, plain Text rows <y> ms, ratio <x/y>
//   bench: workspace memory after browsing 100000 files: ours <a> MiB resident, plain grid <b> MiB
//
// Opening is timed from asking for the folder until the first frame that shows its tiles; the
// plain grid is timed from listing the folder's names until its first frame. Scrolling moves
// both lists 60 pixels a frame down the whole folder and takes the mean time of a frame. The
// memory of each side is read in a process of its own after scrolling a 100,000-file folder
// from top to bottom.
//
//   workspace_bench [--files N] [--runs N]
#include "app/main/app_services.h"
#include "bench/bench_support.h"
#include "bench/page_frames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace parvolan;
using bench::countNamed;
using bench::findNamed;
using bench::median;
using bench::untilFrame;

namespace {

constexpr QSize kWindow(1440, 900);
constexpr double kScrollStep = 60;

const char* kOurs = R"(
import QtQuick
import Parvolan.Workspace
VelkFilesPage { view: 0 }
)";

// The same cell size as the page's file tiles at this width, text only.
const char* kPlain = R"(
import QtQuick
GridView {
    property var names: []
    cellWidth: 200
    cellHeight: 220
    model: names
    delegate: Text { required property string modelData; width: 180; text: modelData; elide: Text.ElideMiddle }
}
)";

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

struct Shown {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickItem> root;
    QQuickItem* list = nullptr; // the flickable that scrolls
};

Shown make(QQuickWindow& window, const char* source) {
    Shown shown;
    shown.engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(shown.engine.get());
    component.setData(source, QUrl(QStringLiteral("qrc:/workspace_bench.qml")));
    shown.root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!shown.root) {
        std::fprintf(stderr, "workspace_bench: %s\n", qPrintable(component.errorString()));
        return shown;
    }
    shown.root->setParentItem(window.contentItem());
    shown.root->setSize(QSizeF(kWindow));
    shown.list = findNamed(shown.root.get(), QStringLiteral("filesList"));
    if (!shown.list)
        shown.list = shown.root.get();
    return shown;
}

// Ours: from setting the folder to the first frame with its tiles.
double oursOpen(QQuickWindow& window, const QString& folder, Shown* kept = nullptr) {
    Shown shown = make(window, kOurs);
    untilFrame(window, [] { return true; });
    QElapsedTimer timer;
    timer.start();
    shown.root->setProperty("folder", folder);
    QQuickItem* root = shown.root.get();
    const bool done = untilFrame(window, [root] { return countNamed(root, QStringLiteral("fileItem:")) > 0; });
    const double ms = timer.nsecsElapsed() / 1e6;
    if (kept)
        *kept = std::move(shown);
    return done ? ms : -1;
}

double plainOpen(QQuickWindow& window, const QString& folder, Shown* kept = nullptr) {
    Shown shown = make(window, kPlain);
    untilFrame(window, [] { return true; });
    QElapsedTimer timer;
    timer.start();
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    shown.root->setProperty("names", names);
    QQuickItem* root = shown.root.get();
    const bool done = untilFrame(window, [root] { return !root->childItems().isEmpty() && root->property("count").toInt() > 0; });
    const double ms = timer.nsecsElapsed() / 1e6;
    if (kept)
        *kept = std::move(shown);
    return done ? ms : -1;
}

// The mean time of a frame while the list moves down by `step` pixels each frame, to its end or
// `frames` frames.
double scrollFrames(QQuickWindow& window, QQuickItem* list, int frames, double step = kScrollStep) {
    QElapsedTimer timer;
    timer.start();
    int drawn = 0;
    for (; drawn < frames; ++drawn) {
        const double end = list->property("contentHeight").toDouble() - list->height();
        const double y = list->property("contentY").toDouble();
        if (y >= end)
            break;
        list->setProperty("contentY", std::min(end, y + step));
        if (!untilFrame(window, [] { return true; }, 10'000))
            break;
    }
    return drawn > 0 ? timer.nsecsElapsed() / 1e6 / drawn : -1;
}

QString lsLine(const QString& folder) {
    QProcess ls;
    QElapsedTimer timer;
    timer.start();
    ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), folder});
    ls.waitForFinished(60'000);
    const qint64 lines = ls.readAllStandardOutput().count('\n');
    return QStringLiteral("%1 ms for %2 lines").arg(timer.nsecsElapsed() / 1e6, 0, 'f', 1).arg(lines);
}

// The program's services, without following the desktop's appearance.
AppServices::Options servicesOptions() {
    AppServices::Options options;
    options.followDesktop = false;
    return options;
}

// In a process of its own: the page (or the plain grid) on the folder, scrolled from top to
// bottom; prints the resident memory in MiB.
int printMemory(bool ours, const QString& folder) {
    std::unique_ptr<AppServices> services;
    if (ours)
        services = std::make_unique<AppServices>(servicesOptions());
    QQuickWindow window;
    window.resize(kWindow);
    window.show();
    Shown shown;
    if ((ours ? oursOpen(window, folder, &shown) : plainOpen(window, folder, &shown)) < 0)
        return 1;
    // A screenful a frame: every row of the folder is built once on the way down.
    scrollFrames(window, shown.list, 1'000'000, shown.list->height());
    // What is still held, not what the script heap and the allocator have yet to give back.
    shown.engine->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    std::printf("%.1f\n", residentMiB());
    return 0;
}

double memoryOf(bool ours, const QString& folder) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory"), QLatin1String(ours ? "ours" : "plain"), folder});
    if (!child.waitForFinished(900'000) || child.exitCode() != 0)
        return 0;
    return child.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv) {
    // Every file and setting lives in a private home: the page lists the storage root's folders,
    // never the user's own.
    const QByteArray given = qgetenv("PARVOLAN_BENCH_HOME");
    QTemporaryDir own;
    const QString home = given.isEmpty() ? own.path() : QString::fromLocal8Bit(given);
    qputenv("PARVOLAN_BENCH_HOME", home.toLocal8Bit());
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    QGuiApplication app(argc, argv);
    // Each line shows as soon as it is measured, also when the output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--memory"))
        return printMemory(arguments.at(2) == QLatin1String("ours"), arguments.at(3));

    int files = 10'000;
    int browse = 100'000;
    int runs = 5;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--files"))
            files = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--runs"))
            runs = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--browse"))
            browse = arguments.at(i + 1).toInt();
    }
    const QString folder = home + QStringLiteral("/Notes");
    const QString big = home + QStringLiteral("/Archive");
    if (!bench::makeNotes(folder, files) || !bench::makeNotes(big, browse)) {
        std::fprintf(stderr, "workspace_bench: could not make the folders\n");
        return 1;
    }

    std::vector<double> oursOpens, plainOpens, oursFrames, plainFrames;
    {
        const AppServices services(servicesOptions());
        QQuickWindow window;
        window.resize(kWindow);
        window.show();
        // Alternating runs share the machine's state evenly.
        for (int run = 0; run < runs; ++run) {
            Shown plain;
            plainOpens.push_back(plainOpen(window, folder, &plain));
            plainFrames.push_back(scrollFrames(window, plain.list, 300));
            // The items go before the engine that made them.
            plain.root.reset();
            plain.engine.reset();
            Shown ours;
            oursOpens.push_back(oursOpen(window, folder, &ours));
            oursFrames.push_back(scrollFrames(window, ours.list, 300));
        }
    }
    const double open = median(oursOpens), plainOpenMs = median(plainOpens);
    std::printf("bench: workspace folder open time (%d files): ours %.1f ms, plain grid %.1f ms, ratio %.2f (ls -l: %s)\n",
                files, open, plainOpenMs, open / plainOpenMs, qPrintable(lsLine(folder)));
    const double frame = median(oursFrames), plainFrame = median(plainFrames);
    std::printf("bench: workspace scroll frame time (%d files): ours %.2f ms, plain Text rows %.2f ms, ratio %.2f\n",
                files, frame, plainFrame, frame / plainFrame);
    const double oursMiB = memoryOf(true, big), plainMiB = memoryOf(false, big);
    std::printf("bench: workspace memory after browsing %d files: ours %.1f MiB resident, plain grid %.1f MiB\n",
                browse, oursMiB, plainMiB);
    return 0;
}
