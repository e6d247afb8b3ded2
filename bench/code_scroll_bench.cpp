// Scrolls a 5 MB minified script, as the code page shows it (read whole, pretty-printed, cut into
// rows and coloured lazily), and the same rows as plain Text in one window under the same
// renderer, in three rounds, and prints the mean frame time of each and the median of the rounds'
// ratios, then the longest frame of the coloured list after its first second:
//   bench: code scroll frame time: ours <x> ms, plain Text <y> ms, ratio <x/y>
//   bench: code scroll longest frame after the first second: <z> ms
// Run under a display (scripts/bench uses Xvfb).
#include "app/presentation/code/code_lines_model.h"
#include "app/presentation/code/code_sheet_layout.h"
#include "bench/frame_scroll.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kScrollMs = 6000;
// About 700 rows a second: far more than a reader scrolls, so the colouring runs all along.
constexpr double kPixelsPerSecond = 14400;
constexpr int kRounds = 3;

// The page's rows: the line number in its gutter and the row as styled text.
const char* kCodeList = R"(
import QtQuick
ListView {
    anchors.fill: parent
    model: rows
    reuseItems: true
    delegate: Row {
        id: line
        required property string label
        required property string text
        height: 13 * 1.55
        spacing: 14
        Text { width: 48; horizontalAlignment: Text.AlignRight; text: line.label; font.family: "Geist Mono"; font.pixelSize: 13 }
        Text { textFormat: Text.StyledText; text: line.text; font.family: "Geist Mono"; font.pixelSize: 13 }
    }
}
)";

const char* kPlainList = R"(
import QtQuick
ListView {
    anchors.fill: parent
    model: plainRows
    reuseItems: true
    delegate: Text {
        required property string display
        height: 13 * 1.55
        leftPadding: 62
        text: display
        textFormat: Text.PlainText
        font.family: "Geist Mono"
        font.pixelSize: 13
    }
}
)";

using parvolan::bench::Frames;

Frames scroll(QQmlEngine& engine, QQuickWindow& window, const char* source, int durationMs, double startY) {
    return parvolan::bench::scrollList(engine, window, source, durationMs, kPixelsPerSecond, startY);
}

void describe(const char* name, const Frames& frames) {
    std::printf("  %-6s %6.2f ms mean over %4d frames, longest after 1 s %6.1f ms, %7.0f px scrolled\n", name,
                frames.meanMs, frames.frameCount, frames.longestAfterFirstSecondMs, frames.scrolledPixels);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One line of 5 MiB, as a minifier leaves a script.
QString minifiedScript(qsizetype size) {
    QString out;
    out.reserve(size + 64);
    for (int i = 0; out.size() < size; ++i)
        out += QStringLiteral("function f%1(a,b){return a*%1+b};var v%1=f%1(1,\"s%1\");").arg(i);
    out.truncate(size);
    return out;
}

// The columns the page lays the rows out at.
int rowsColumns(const parvolan::CodeFileText& text) {
    return std::clamp(parvolan::CodeLinesModel::longestOf(text), parvolan::CodeSheetLayout::kMinColumns,
                      parvolan::CodeSheetLayout::kMaxColumns);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QElapsedTimer opening;
    opening.start();
    parvolan::CodeFileText text =
        parvolan::CodeFileText::build(minifiedScript(5 * 1024 * 1024), QStringLiteral("javascript"), false);
    std::printf("5 MiB script read as %d lines (formatted %d) in %lld ms\n", text.lineCount(), int(text.formatted),
                qint64(opening.elapsed()));

    // The plain reference shows the very same rows, unstyled.
    const std::vector<parvolan::CodeLinesModel::Row> cut =
        parvolan::CodeLinesModel::rowsOf(text, rowsColumns(text));
    QStringList plain;
    plain.reserve(qsizetype(cut.size()));
    for (const auto& row : cut)
        plain.append(text.line(row.line).mid(row.start, row.end - row.start).toString());
    QStringListModel plainRows(plain);
    parvolan::CodeLinesModel rows;
    opening.restart();
    rows.show(std::move(text));
    std::printf("%d rows cut in %lld ms\n", rows.rowCount(), qint64(opening.elapsed()));

    QQuickWindow window;
    window.resize(800, 900);
    window.show();
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("rows"), &rows);
    engine.rootContext()->setContextProperty(QStringLiteral("plainRows"), &plainRows);

    // One unmeasured pass of each warms the glyph caches and the type loader; then the rounds
    // alternate which list goes first so that drift in the machine's load falls on both. Each
    // round scrolls rows not seen before, so none of them was coloured yet.
    scroll(engine, window, kPlainList, 1500, 0);
    scroll(engine, window, kCodeList, 1500, 0);
    std::vector<double> ratios;
    double longest = 0;
    double codeMean = 0;
    double plainMean = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double startY = (round + 1) * kPixelsPerSecond * kScrollMs / 1000 * 1.5;
        Frames code;
        Frames reference;
        if (round % 2 == 0) {
            reference = scroll(engine, window, kPlainList, kScrollMs, startY);
            code = scroll(engine, window, kCodeList, kScrollMs, startY);
        } else {
            code = scroll(engine, window, kCodeList, kScrollMs, startY);
            reference = scroll(engine, window, kPlainList, kScrollMs, startY);
        }
        std::printf("round %d:\n", round + 1);
        describe("code", code);
        describe("plain", reference);
        ratios.push_back(reference.meanMs > 0 ? code.meanMs / reference.meanMs : 0.0);
        longest = std::max(longest, code.longestAfterFirstSecondMs);
        codeMean += code.meanMs / kRounds;
        plainMean += reference.meanMs / kRounds;
    }
    std::printf("bench: code scroll frame time: ours %.2f ms, plain Text %.2f ms, ratio %.2f\n", codeMean, plainMean,
                median(ratios));
    std::printf("bench: code scroll longest frame after the first second: %.1f ms\n", longest);
    return 0;
}
