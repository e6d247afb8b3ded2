#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace parvolan {

// What the desktop does with one local item for the set-as channel: open it in its default
// application, show it selected in the file manager (org.freedesktop.FileManager1), or make it
// the desktop background (the desktop portal). Called on the main thread.
struct DesktopActions {
    // Calls `answer` once, with whether an application took the file.
    std::function<void(const QString& path, std::function<void(bool taken)> answer)> open;
    std::function<void(const QString& path)> reveal;
    // Answers why it failed, or nothing when the desktop took it.
    std::function<std::optional<QString>(const QString& path)> setWallpaper;

    // The real desktop: xdg-open for opening (QDesktopServices where there is none), and the
    // session bus `bus` for revealing and the background.
    static DesktopActions onBus(QDBusConnection bus = QDBusConnection::sessionBus());
};

// Opens `path` with the desktop's opener program `launcher` and calls `answer` once with whether
// an application took it. The opener fails at once when no application opens the file, but it
// only says so by its exit status; one still running after `settle` is running the application
// itself (a desktop without its own opener waits on it) and counts as taken.
void openWithLauncher(const QString& launcher, const QString& path, std::chrono::milliseconds settle,
                      std::function<void(bool taken)> answer);

// A received program, script or launcher must never run from a double click in Parvolan: true
// for ".desktop" files, files with an execute bit and executable or script content types.
bool mustRevealInsteadOfOpen(const QString& path);

} // namespace parvolan
