// Scrolls a list of 10,000 kit rows and the same list of plain Text rows in one window under
// the same renderer, and prints the mean frame time of each, their ratio, and the longest
// frame of the kit list after its first second:
//   bench: kit rows frame time: ours <x> ms, plain Text <y> ms, ratio <x/y>
//   bench: kit rows longest frame after the first second: <z> ms
// Run under a display (scripts/bench uses Xvfb).
#include "app/presentation/theme/system_motion.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kScrollMs = 6000;
constexpr double kStepPixels = 24; // scrolled each frame

const char* kKitList = R"(
import QtQuick
import Parvolan.Kit
import Parvolan.Theme
ListView {
    anchors.fill: parent
    model: 10000
    reuseItems: true
    delegate: VelkRow {
        required property int index
        width: ListView.view.width
        title: "Holiday photo " + index + ".jpg"
        subtitle: "4.2 MB, 12 May"
        leading: Component { VelkGlyph { iconText: "\u25A3" } }
    }
}
)";

const char* kPlainList = R"(
import QtQuick
ListView {
    anchors.fill: parent
    model: 10000
    reuseItems: true
    delegate: Column {
        required property int index
        width: ListView.view.width
        height: 64
        Text { text: "Holiday photo " + index + ".jpg" }
        Text { text: "4.2 MB, 12 May" }
    }
}
)";

struct Frames {
    double meanMs = 0;
    double longestAfterFirstSecondMs = 0;
};

Frames scroll(QQmlEngine& engine, QQuickWindow& window, const char* source) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/kit_rows_bench.qml")));
    std::unique_ptr<QObject> made(component.create());
    auto* list = qobject_cast<QQuickItem*>(made.get());
    if (!list) {
        std::fprintf(stderr, "kit_rows_bench: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    list->setParentItem(window.contentItem());

    std::vector<double> frames;
    QElapsedTimer run;
    QElapsedTimer frame;
    QEventLoop loop;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (!run.isValid()) {
            run.start();
            frame.start();
        } else {
            frames.push_back(frame.nsecsElapsed() / 1e6);
            frame.restart();
        }
        if (run.elapsed() >= kScrollMs) {
            loop.quit();
            return;
        }
        const double max = list->property("contentHeight").toDouble() - list->height();
        const double next = list->property("contentY").toDouble() + kStepPixels;
        list->setProperty("contentY", next > max ? 0.0 : next);
        window.update();
    });
    window.update();
    loop.exec();
    QObject::disconnect(connection);

    Frames result;
    if (!frames.empty())
        result.meanMs = std::accumulate(frames.begin(), frames.end(), 0.0) / frames.size();
    double elapsed = 0;
    for (const double ms : frames) {
        elapsed += ms;
        if (elapsed > 1000)
            result.longestAfterFirstSecondMs = std::max(result.longestAfterFirstSecondMs, ms);
    }
    list->setParentItem(nullptr);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Animations stay on, as a user has them (this also links the kit's QML modules in).
    parvolan::SystemMotion::instance().setOff(false);
    QQuickWindow window;
    window.resize(800, 900);
    window.show();
    QQmlEngine engine;

    // Plain first, then the kit, then plain again: the mean of the plain runs evens out warm-up.
    const Frames plainBefore = scroll(engine, window, kPlainList);
    const Frames kit = scroll(engine, window, kKitList);
    const Frames plainAfter = scroll(engine, window, kPlainList);
    const double plain = (plainBefore.meanMs + plainAfter.meanMs) / 2;
    std::printf("bench: kit rows frame time: ours %.2f ms, plain Text %.2f ms, ratio %.2f\n", kit.meanMs, plain,
                plain > 0 ? kit.meanMs / plain : 0.0);
    std::printf("bench: kit rows longest frame after the first second: %.1f ms\n", kit.longestAfterFirstSecondMs);
    return 0;
}
