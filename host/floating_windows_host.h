#pragma once

#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// Styles, places, resizes, drags, raises and layers the library's floating windows over
// "parvolan/windows". The library makes each window itself and titles it with its token
// ("parvolan-window-<n>"); the first call that names the token finds the window by that title
// and remembers it, so later title changes do not matter. Nothing is sent back: the library
// sees a window close through the window itself.
class FloatingWindowsHost : public QObject, public NativeFeature {
    Q_OBJECT
public:
    // How often and how far apart a "style" for a window that does not exist yet is tried again:
    // the library asks right after making the window, which may take a moment to appear.
    static constexpr int kStyleRetries = 20;
    static constexpr std::chrono::milliseconds kStyleRetryDelay{50};
    // The gap to the window it is placed beside, and the inset from the screen's right edge.
    static constexpr int kBesideGap = 12;
    static constexpr int kEdgeInset = 24;

    // `mainWindow` answers the application's main window (the anchor of "besideApp"), or null.
    FloatingWindowsHost(toolkit::BinaryMessenger& messenger, std::function<QWindow*()> mainWindow);
    ~FloatingWindowsHost() override;

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    // The window of `token`: remembered, else the first top-level window titled so; null when
    // none is (or it went away).
    QWindow* window(const QString& token);

    // Where a window of `frame`'s size goes on a screen whose usable area is `visible`: beside
    // `anchor` (right, else left, else in from the right edge, at the anchor's middle), else
    // centred for "center", else in from the right edge at the screen's middle; always inside
    // `visible`.
    static QRect placement(const QRect& frame, const std::optional<QRect>& anchor, const QRect& visible,
                           bool center);
    // `rect` moved and shrunk into `bounds`.
    static QRect clamp(const QRect& rect, const QRect& bounds);

private:
    void style(QVariantMap arguments, const toolkit::MethodResult& result);
    void applyStyle(QWindow& window, const QVariantMap& arguments);
    void place(QWindow& window, const QString& where, const QString& beside);
    void resize(QWindow& window, const QVariantMap& arguments);
    void drag(QWindow& window);
    static void setOnTop(QWindow& window, bool on);
    static void focus(QWindow& window);

    toolkit::MethodChannel m_channel;
    std::function<QWindow*()> m_mainWindow;
    QHash<QString, QPointer<QWindow>> m_windows;
    // The channel's handler and the style retries reach this object only through a weak link.
    std::shared_ptr<FloatingWindowsHost*> m_self;
};

} // namespace parvolan
