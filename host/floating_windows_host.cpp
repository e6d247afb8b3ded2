/*
 * Carries out window commands that arrive as method calls, each naming its window by a token. A
 * call is resolved to a live window first and then applied to it; a style call waits and looks
 * again when the window is not there yet, while the other commands do nothing and still report
 * success. Styling sets title, frame, minimum size and layering before it places the window and
 * shows it, because placement measures the frame those settings produce. Placement and resizing
 * work on the outer frame within the screen's usable area, then take the frame's margins off to
 * get the content size.
 */
#include "host/floating_windows_host.h"

#include "host/resize_edges.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace parvolan {

namespace {

// A list of exactly two numbers, integer or real; anything else is no value.
std::optional<QSizeF> pairOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() != 2)
        return std::nullopt;
    // The type is checked because QVariant would also convert text such as "12" to a number.
    const auto isNumber = [](const QVariant& v) {
        const int type = v.typeId();
        return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Double;
    };
    if (!isNumber(list[0]) || !isNumber(list[1]))
        return std::nullopt;
    return QSizeF(list[0].toDouble(), list[1].toDouble());
}

bool isBool(const QVariant& value) {
    return value.typeId() == QMetaType::Bool;
}

// Reads the number as alpha, red, green and blue, one byte each from the top. It goes through 64
// bits because an opaque colour exceeds a signed 32-bit integer: 4293717228 is 0xFFECECEC, an
// opaque light grey. The cast keeps the low 32 bits, so the same colour sent as -1250068 comes out
// alike.
QColor argbColor(const QVariant& value) {
    const quint32 argb = static_cast<quint32>(value.toLongLong());
    return QColor::fromRgba(argb);
}

// Null only when there is no screen at all, so callers must check for it.
const QScreen* screenFor(const QWindow* anchor) {
    if (anchor && anchor->screen())
        return anchor->screen();
    if (QGuiApplication::primaryScreen())
        return QGuiApplication::primaryScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace

FloatingWindowsHost::FloatingWindowsHost(toolkit::BinaryMessenger& messenger, std::function<QWindow*()> mainWindow)
    : m_channel(messenger, QStringLiteral("parvolan/windows"))
    , m_mainWindow(std::move(mainWindow))
    , m_self(std::make_shared<FloatingWindowsHost*>(this)) {
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<FloatingWindowsHost*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            // A call that outlives this object is still answered, so its caller is not left
            // waiting.
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
            else
                result.success();
        });
}

// The channel's handler holds only a weak link, so it needs no undoing here (the messenger may
// already be gone when the registry's features are destroyed at exit).
FloatingWindowsHost::~FloatingWindowsHost() = default;

QWindow* FloatingWindowsHost::window(const QString& token) {
    const auto known = m_windows.constFind(token);
    // The stored pointer turns null when its window is destroyed; the search below then runs again
    // and replaces the entry.
    if (known != m_windows.constEnd() && *known)
        return known->data();
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (candidate->title() == token) {
            m_windows.insert(token, candidate);
            return candidate;
        }
    }
    return nullptr;
}

void FloatingWindowsHost::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QVariantMap arguments = call.argumentMap();
    const QString& method = call.method;
    if (method == QLatin1String("style")) {
        style(arguments, result);
        return;
    }
    // Unknown methods are refused before the lookup, so the refusal does not depend on whether the
    // token names a window.
    const bool known = method == QLatin1String("drag") || method == QLatin1String("onTop") ||
                       method == QLatin1String("resize") || method == QLatin1String("focus");
    if (!known) {
        result.notImplemented();
        return;
    }
    QWindow* target = window(arguments.value(QStringLiteral("token")).toString());
    if (target) {
        if (method == QLatin1String("drag")) {
            drag(*target);
        } else if (method == QLatin1String("onTop")) {
            // A missing or non-boolean value means on here, whereas in a style call it means off.
            const QVariant on = arguments.value(QStringLiteral("on"));
            setOnTop(*target, !isBool(on) || on.toBool());
        } else if (method == QLatin1String("resize")) {
            resize(*target, arguments);
        } else {
            focus(*target);
        }
    }
    result.success();
}

// Takes the arguments by value because each retry writes its count into them. The reply is held
// back until the window is styled or the retries run out, and both end in success.
void FloatingWindowsHost::style(QVariantMap arguments, const toolkit::MethodResult& result) {
    if (QWindow* target = window(arguments.value(QStringLiteral("token")).toString())) {
        applyStyle(*target, arguments);
        result.success();
        return;
    }
    const QVariant triesValue = arguments.value(QStringLiteral("tries"));
    const int tries = triesValue.typeId() == QMetaType::Int || triesValue.typeId() == QMetaType::LongLong
                          ? triesValue.toInt()
                          : 0;
    // Counts run from 0 to 20, so a window that never appears is looked up 21 times with 20 waits
    // of 50 ms between, about a second in all.
    if (tries >= kStyleRetries) {
        result.success();
        return;
    }
    arguments.insert(QStringLiteral("tries"), tries + 1);
    QTimer::singleShot(kStyleRetryDelay, this, [self = std::weak_ptr<FloatingWindowsHost*>(m_self), arguments, result] {
        if (const auto alive = self.lock())
            (*alive)->style(arguments, result);
        else
            result.success();
    });
}

void FloatingWindowsHost::applyStyle(QWindow& target, const QVariantMap& arguments) {
    const QVariant title = arguments.value(QStringLiteral("title"));
    if (title.typeId() == QMetaType::QString)
        target.setTitle(title.toString());

    auto* quick = qobject_cast<QQuickWindow*>(&target);
    // Setting the flags replaces all of them, so the current layering is carried over until the
    // requested one is applied further down.
    const Qt::WindowFlags layering = target.flags() & Qt::WindowStaysOnTopHint;
    if (arguments.value(QStringLiteral("chrome")).toString() == QLatin1String("window")) {
        // An ordinary framed window: the desktop's own title bar and buttons.
        target.setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | layering);
        const QVariant background = arguments.value(QStringLiteral("background"));
        const bool given = background.typeId() == QMetaType::Int || background.typeId() == QMetaType::LongLong ||
                           background.typeId() == QMetaType::Double;
        if (quick)
            quick->setColor(given ? argbColor(background) : QColor(QStringLiteral("#ececec")));
        // The window may have been styled as a shape before, and a framed one needs no edges of
        // its own.
        ResizeEdges::remove(target);
    } else {
        // A shape window: no frame at all, and the library draws every visible pixel. Such a
        // window still takes the keyboard here, so its text fields work.
        target.setFlags(Qt::Window | Qt::FramelessWindowHint | layering);
        if (quick)
            quick->setColor(Qt::transparent);
        // Without a frame the desktop offers no edges to resize it by; it gets its own.
        ResizeEdges::install(target);
    }
    // The content aspect ratio has no counterpart on this desktop's windows; the library's
    // content keeps its own proportions.
    if (const auto minimum = pairOf(arguments.value(QStringLiteral("minSize"))))
        target.setMinimumSize(minimum->toSize());
    const QVariant onTop = arguments.value(QStringLiteral("onTop"));
    setOnTop(target, isBool(onTop) && onTop.toBool());
    // A place that is not text counts as "besideApp"; unrecognised text gives no anchor and no
    // centring, so the window goes to the right edge.
    const QVariant where = arguments.value(QStringLiteral("place"));
    place(target, where.typeId() == QMetaType::QString ? where.toString() : QStringLiteral("besideApp"),
          arguments.value(QStringLiteral("beside")).toString());
    focus(target);
}

QRect FloatingWindowsHost::clamp(const QRect& rect, const QRect& bounds) {
    // Shrinking comes first, so the largest allowed position never falls before the bounds' own
    // corner. In bounds 1920 wide from 0, a 400 wide rectangle at 1800 moves to 1520, and one 2500
    // wide at 100 becomes 1920 wide at 0.
    const int width = std::min(rect.width(), bounds.width());
    const int height = std::min(rect.height(), bounds.height());
    const int x = std::max(bounds.left(), std::min(rect.x(), bounds.x() + bounds.width() - width));
    const int y = std::max(bounds.top(), std::min(rect.y(), bounds.y() + bounds.height() - height));
    return {x, y, width, height};
}

QRect FloatingWindowsHost::placement(const QRect& frame, const std::optional<QRect>& anchor, const QRect& visible,
                             bool center) {
    const int w = frame.width();
    const int h = frame.height();
    const int rightEdge = visible.x() + visible.width();
    int x = rightEdge - w - kEdgeInset;
    int y = visible.y() + visible.height() / 2 - h / 2;
    if (anchor) {
        const int anchorRight = anchor->x() + anchor->width();
        // With a 1920 wide screen, a 400 wide frame and an anchor 1200 wide at 200, the right side
        // fits (1400 + 12 + 400 = 1812) and x is 1412. With the anchor at 600 it does not, so the
        // left side gives 600 - 12 - 400 = 188. If neither fits, x stays 1496 and may overlap the
        // anchor.
        if (anchorRight + kBesideGap + w <= rightEdge)
            x = anchorRight + kBesideGap;
        else if (anchor->x() - kBesideGap - w >= visible.x())
            x = anchor->x() - kBesideGap - w;
        y = anchor->y() + anchor->height() / 2 - h / 2;
    } else if (center) {
        x = visible.x() + (visible.width() - w) / 2;
        y = visible.y() + (visible.height() - h) / 2;
    }
    return clamp(QRect(x, y, w, h), visible);
}

void FloatingWindowsHost::place(QWindow& target, const QString& where, const QString& beside) {
    QWindow* anchor = nullptr;
    if (where == QLatin1String("besideFloat")) {
        anchor = beside.isEmpty() ? nullptr : window(beside);
    } else if (where == QLatin1String("besideApp")) {
        QWindow* main = m_mainWindow ? m_mainWindow() : nullptr;
        // A hidden main window is no anchor; the float then goes to the right edge of the primary
        // screen.
        anchor = main && main->isVisible() ? main : nullptr;
    }
    // A window cannot stand beside itself, which could happen if its own token came as "beside".
    if (anchor == &target)
        anchor = nullptr;
    // Taken from the anchor, so the window lands on the same monitor as the one it accompanies.
    const QScreen* screen = screenFor(anchor);
    if (!screen)
        return;
    const QRect frame = target.frameGeometry();
    const QRect placed = placement(frame, anchor ? std::optional<QRect>(anchor->frameGeometry()) : std::nullopt,
                                   screen->availableGeometry(), !anchor && where == QLatin1String("center"));
    // The frame goes where the placement says; the content keeps what the frame leaves of it.
    const QMargins margins = target.frameMargins();
    target.setFramePosition(placed.topLeft());
    target.resize(placed.size().shrunkBy(margins));
}

void FloatingWindowsHost::resize(QWindow& target, const QVariantMap& arguments) {
    const auto size = pairOf(arguments.value(QStringLiteral("size")));
    if (!size)
        return;
    // The requested size is that of the content, so the margins are added before clamping and
    // taken off again at the end. The window grows or shrinks about its centre, which shifts only
    // where the screen's edge forces it.
    const QMargins margins = target.frameMargins();
    const QRect old = target.frameGeometry();
    QRect frame(QPoint(), size->toSize().grownBy(margins));
    frame.moveCenter(old.center());
    if (const QScreen* screen = target.screen())
        frame = clamp(frame, screen->availableGeometry());
    target.setFramePosition(frame.topLeft());
    target.resize(frame.size().shrunkBy(margins));
}

void FloatingWindowsHost::drag(QWindow& target) {
    // The button may already be up when the call arrives, and then there is no press left for a
    // move to follow.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return;
    // If the platform refuses the move, the pointer stays with the window and no release may be
    // made up.
    if (!target.startSystemMove())
        return;
    // The window manager takes the pointer for the move, so the release never reaches the
    // window's scene; it gets the release here instead.
    const QPointF local = target.mapFromGlobal(QCursor::pos());
    QMouseEvent release(QEvent::MouseButtonRelease, local, QCursor::pos(), Qt::LeftButton, Qt::NoButton,
                        QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(&target, &release);
}

// Changes this one flag and leaves the frame style as it is.
void FloatingWindowsHost::setOnTop(QWindow& target, bool on) {
    target.setFlag(Qt::WindowStaysOnTopHint, on);
}

void FloatingWindowsHost::focus(QWindow& target) {
    // Showing comes before raising and activating, which have no use on a hidden or minimized
    // window. Activation is only a request that the window manager may decline.
    if (target.visibility() == QWindow::Minimized)
        target.showNormal();
    else
        target.show();
    target.raise();
    target.requestActivate();
}

} // namespace parvolan
