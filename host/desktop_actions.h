#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

// What the desktop does with one local item for the set-as channel: open it in its default
// application, show it selected in the file manager (org.freedesktop.FileManager1), or make it
// the desktop background (the desktop portal). Called on the main thread.
struct DesktopActions {
    std::function<bool(const QString& path)> open;
    std::function<void(const QString& path)> reveal;
    // Answers why it failed, or nothing when the desktop took it.
    std::function<std::optional<QString>(const QString& path)> setWallpaper;

    // The real desktop: QDesktopServices for opening (the portal or xdg-open behind it), and
    // the session bus `bus` for revealing and the background.
    static DesktopActions onBus(QDBusConnection bus = QDBusConnection::sessionBus());
};

// A received program, script or launcher must never run from a double click in Parvolan: true
// for ".desktop" files, files with an execute bit and executable or script content types.
bool mustRevealInsteadOfOpen(const QString& path);

} // namespace parvolan
