#pragma once

#include "app/core/async/task.h"

#include <QPointer>
#include <QQuickWindow>

#include <chrono>

namespace parvolan {

// Lets work that would compete with the window's first frame for the processor (making the
// device's key, say) wait until a frame is on the screen. A window that is hidden, never
// drawn or gone ends the wait after `most`, so the work is late but never left undone.
class FirstFrame {
public:
    static Task<void> drawn(QPointer<QQuickWindow> window, std::chrono::milliseconds most);
};

} // namespace parvolan
