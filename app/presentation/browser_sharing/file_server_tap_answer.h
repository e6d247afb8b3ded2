#pragma once

#include "app/core/notify/notification_taps.h"

#include <QString>

#include <functional>

namespace parvolan {

// How the browser sharing screen answers a notification tap that no feature took: the payload
// "space" opens the storage page while the screen is shown, the action "copy_ip" puts the
// sharing address on the clipboard, and every tap leaves a line in the log.
class FileServerTapAnswer {
public:
    struct Hooks {
        // The server's address, empty while it has none.
        std::function<QString()> address;
        std::function<void(const QString&)> copy;
        // Whether the screen is still on view.
        std::function<bool()> shown;
        // Opens the storage page; empty where there is none to open over.
        std::function<void()> openSpacePage;
    };

    explicit FileServerTapAnswer(Hooks hooks);

    // The `copy` of a running program: the desktop's clipboard.
    static void copyToClipboard(const QString& text);

    void respond(const NotificationTap& tap) const;

private:
    Hooks m_hooks;
};

} // namespace parvolan
