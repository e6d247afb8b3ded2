#include "app/platform/first_frame.h"

#include "toolkit/completer.h"

#include <QTimer>

#include <memory>

namespace parvolan {

Task<void> FirstFrame::drawn(QPointer<QQuickWindow> window, std::chrono::milliseconds most) {
    if (!window)
        co_return;
    toolkit::Completer<void> done;
    // The guard lives in this frame, on this thread: the swap is told from the render thread
    // and comes here queued, and nothing is told once the wait has ended.
    QObject guard;
    const auto end = [done]() mutable { done.complete(); };
    QObject::connect(window, &QQuickWindow::frameSwapped, &guard, end, Qt::QueuedConnection);
    QObject::connect(window, &QObject::destroyed, &guard, end);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &guard, end);
    bound.start(most);
    // A window drawn before the wait began draws again only when asked: ask, so its next frame
    // ends the wait. A window that is not on the screen ignores the request.
    window->update();
    co_await done;
}

} // namespace parvolan
