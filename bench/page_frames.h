// Waiting on a window's frames and finding a page's items by their object names: what the
// benchmarks of the file pages share.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <functional>

namespace parvolan::bench {

// Runs events until `ready` holds after a frame was drawn, or the bound passes.
inline bool untilFrame(QQuickWindow& window, const std::function<bool()>& ready, int boundMs = 60'000) {
    bool swapped = false;
    const QMetaObject::Connection seen =
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    while (timer.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (swapped && ready()) {
            done = true;
            break;
        }
        if (swapped)
            swapped = false;
        window.update();
    }
    QObject::disconnect(seen);
    return done;
}

inline int countNamed(QQuickItem* from, const QString& prefix) {
    int n = from->objectName().startsWith(prefix) ? 1 : 0;
    for (QQuickItem* child : from->childItems())
        n += countNamed(child, prefix);
    return n;
}

inline QQuickItem* findNamed(QQuickItem* from, const QString& name) {
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findNamed(child, name))
            return found;
    return nullptr;
}

} // namespace parvolan::bench
