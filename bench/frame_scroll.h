// Scrolls a list made from QML source in a window at a speed set by the clock and times every
// frame: what the list benchmarks share.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

namespace parvolan::bench {

struct Frames {
    double meanMs = 0;
    double longestAfterFirstSecondMs = 0;
    double scrolledPixels = 0;
    int frameCount = 0;
    int liveRows = 0; // most visible delegates at once
    double rowHeight = 0;
};

inline int visibleRows(QQuickItem* list, double* rowHeight) {
    auto* content = list->property("contentItem").value<QQuickItem*>();
    int count = 0;
    for (QQuickItem* child : content->childItems()) {
        if (child->isVisible()) {
            ++count;
            *rowHeight = child->height();
        }
    }
    return count;
}

// `source` makes a ListView; it scrolls from `startY` at `pixelsPerSecond` for `durationMs`,
// wrapping at its end.
inline Frames scrollList(QQmlEngine& engine, QQuickWindow& window, const char* source, int durationMs,
                         double pixelsPerSecond, double startY = 0) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/list_bench.qml")));
    std::unique_ptr<QObject> made(component.create());
    auto* list = qobject_cast<QQuickItem*>(made.get());
    if (!list) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    list->setParentItem(window.contentItem());

    Frames result;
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
        const qint64 elapsed = run.elapsed();
        if (elapsed >= durationMs) {
            loop.quit();
            return;
        }
        // The position follows the clock, not the frame count, so a slow list is not also
        // asked to scroll less far.
        const double max = list->property("contentHeight").toDouble() - list->height();
        result.scrolledPixels = elapsed * pixelsPerSecond / 1000;
        list->setProperty("contentY", std::fmod(startY + result.scrolledPixels, max));
        result.liveRows = std::max(result.liveRows, visibleRows(list, &result.rowHeight));
        window.update();
    });
    window.update();
    loop.exec();
    QObject::disconnect(connection);

    result.frameCount = int(frames.size());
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

} // namespace parvolan::bench
