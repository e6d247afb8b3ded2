// Scrolls a list of 10,000 kit rows and the same list of plain Text rows in one window under
// the same renderer, in three rounds, and prints the mean frame time of each, the median of
// the rounds' ratios, and the longest frame of the kit list after its first second:
//   bench: kit rows frame time: ours <x> ms, plain Text <y> ms, ratio <x/y>
//   bench: kit rows longest frame after the first second: <z> ms
// Run under a display (scripts/bench uses Xvfb).
#include "app/presentation/theme/theme_context.h"
#include "app/presentation/theme/system_motion.h"
#include "bench/frame_scroll.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kScrollMs = 6000;
constexpr double kPixelsPerSecond = 1440; // both lists travel the same distance in the same time
constexpr int kRounds = 3;

// Both lists hold the same rows: 64 high, the same two lines of text at the same sizes in the
// system font (which the kit uses too where its own family is not installed); the kit row adds
// what it is made of (its glyph, hover and focus layers).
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
        height: 64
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
        topPadding: 10
        leftPadding: 74
        spacing: 3
        Text { text: "Holiday photo " + index + ".jpg"; font.pixelSize: 15 }
        Text { text: "4.2 MB, 12 May"; font.pixelSize: 13 }
    }
}
)";

using parvolan::bench::Frames;

Frames scroll(QQmlEngine& engine, QQuickWindow& window, const char* source, int durationMs) {
    return parvolan::bench::scrollList(engine, window, source, durationMs, kPixelsPerSecond);
}

void describe(const char* name, const Frames& frames) {
    std::printf("  %-5s %6.2f ms mean over %4d frames, longest after 1 s %6.1f ms, %5.0f px scrolled, "
                "%d rows alive of height %.0f\n",
                name, frames.meanMs, frames.frameCount, frames.longestAfterFirstSecondMs, frames.scrolledPixels,
                frames.liveRows, frames.rowHeight);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Animations stay on, as a user has them (the switch also links the kit's QML modules in).
    parvolan::SystemMotion motion(nullptr);
    const parvolan::ThemeContextScope scope(parvolan::ThemeContext{.motion = &motion});
    QQuickWindow window;
    window.resize(800, 900);
    window.show();
    QQmlEngine engine;

    // One unmeasured pass of each warms the glyph caches and the type loader; then the rounds
    // alternate which list goes first so that drift in the machine's load falls on both.
    scroll(engine, window, kPlainList, 1500);
    scroll(engine, window, kKitList, 1500);
    std::vector<double> ratios;
    double longest = 0;
    double kitMean = 0;
    double plainMean = 0;
    for (int round = 0; round < kRounds; ++round) {
        Frames kit;
        Frames plain;
        if (round % 2 == 0) {
            plain = scroll(engine, window, kPlainList, kScrollMs);
            kit = scroll(engine, window, kKitList, kScrollMs);
        } else {
            kit = scroll(engine, window, kKitList, kScrollMs);
            plain = scroll(engine, window, kPlainList, kScrollMs);
        }
        std::printf("round %d:\n", round + 1);
        describe("kit", kit);
        describe("plain", plain);
        ratios.push_back(plain.meanMs > 0 ? kit.meanMs / plain.meanMs : 0.0);
        longest = std::max(longest, kit.longestAfterFirstSecondMs);
        kitMean += kit.meanMs / kRounds;
        plainMean += plain.meanMs / kRounds;
    }
    // The line keeps the one shape every bench prints; its ratio is the median of the rounds'.
    std::printf("bench: kit rows frame time: ours %.2f ms, plain Text %.2f ms, ratio %.2f\n", kitMean, plainMean,
                median(ratios));
    std::printf("bench: kit rows longest frame after the first second: %.1f ms\n", longest);
    return 0;
}
