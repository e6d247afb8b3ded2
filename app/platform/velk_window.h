#pragma once

#include "app/core/async/task.h"
#include <QString>

#include <functional>

namespace parvolan {

// The interface's side of the main window's channel: asks the host to close, drag, zoom or
// title the main window, to get the user's attention, to say whether another window holds the
// keyboard and to hand edit commands to native text views; and hears when the window enters or
// leaves full screen.
//
// A host without the channel, or one that answers with an error, is not a failure for the
// caller: the calls without a result return quietly and the questions answer false. Anything
// else reaches the caller. All calls belong on the interface thread.
class VelkWindow {
public:
    static Task<void> attention();
    static Task<void> close();
    // The frame's own buttons on desktops where the window draws them.
    static Task<void> minimize();
    static Task<void> zoom();
    static Task<void> titleBarDoubleClick();
    static Task<void> startDrag();
    static Task<void> setTitle(QString title);

    // True when some window other than the main window has the keyboard.
    static Task<bool> keyIsElsewhere();

    // `action` is one of "copy", "cut", "paste", "selectAll", "undo"; true when a native view
    // took the command (the library then leaves the edit alone).
    static Task<bool> nativeEdit(QString action);

    // Holds one callback at a time: setting another replaces it. The callback hears the current
    // state as soon as the host answers, then every change the host reports. An empty callback
    // stops listening.
    using FullScreenCallback = std::function<void(bool fullScreen)>;
    static void setOnFullScreen(FullScreenCallback callback);
};

} // namespace parvolan
