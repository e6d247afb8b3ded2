/*
 * Runs a frameless Qt Quick window by method calls: handle maps a name to a small action and
 * answers it. Move and resize events pass through noteFrame, which remembers the latest plain
 * frame and restarts a timer; saveFrame writes it when the timer ends, and hiding, closing,
 * flushing or destroying the window writes a pending one early. The constructor restores the
 * stored frame while the window is still hidden, a change noteFrame ignores. Full-screen changes
 * go the other way, to the library, once openChannel has made the channel.
 */
#include "host/main_window.h"

#include "host/desktop_setting.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScreen>

namespace parvolan {

namespace {

const QString kFrameKey = QStringLiteral("ParvolanMainWindow");

// The edits a native text field can take from the application menu, by the menu's name.
std::optional<QKeySequence::StandardKey> editKey(const QString& action) {
    if (action == QLatin1String("copy"))
        return QKeySequence::Copy;
    if (action == QLatin1String("cut"))
        return QKeySequence::Cut;
    if (action == QLatin1String("paste"))
        return QKeySequence::Paste;
    if (action == QLatin1String("selectAll"))
        return QKeySequence::SelectAll;
    if (action == QLatin1String("undo"))
        return QKeySequence::Undo;
    return std::nullopt;
}

// A value without text arrives as an empty string, which titleBarDoubleClick treats as zoom.
void readDesktopDoubleClickAction(QObject* context, std::function<void(const QString&)> done) {
    readDesktopSetting(QStringLiteral("org.gnome.desktop.wm.preferences"),
                       QStringLiteral("action-double-click-titlebar"), context,
                       [done = std::move(done)](const QVariant& value) { done(value.toString()); });
}

} // namespace

MainWindow::MainWindow(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings)) {
    setFlags(Qt::Window | Qt::FramelessWindowHint);
    setTitle(QStringLiteral("Parvolan"));
    setMinimumSize(kMinimumSize);
    // Set before the window is first shown, because a transparent colour makes Qt ask for a
    // surface with an alpha channel.
    setColor(Qt::transparent);
    restoreFrame();
    m_doubleClickAction = [this](std::function<void(const QString&)> done) {
        readDesktopDoubleClickAction(this, std::move(done));
    };
    // Frame changes arrive in bursts while the user drags; write the last one.
    m_saveFrame.setSingleShot(true);
    // Each change restarts the wait: changes at 0, 100 and 300 ms give one write at 700 ms.
    m_saveFrame.setInterval(400);
    connect(&m_saveFrame, &QTimer::timeout, this, &MainWindow::saveFrame);
    connect(this, &QWindow::visibilityChanged, this, &MainWindow::reportFullScreen);
}

MainWindow::~MainWindow() {
    // Destroying the window base reports it hidden; this part of the object is gone by then.
    disconnect(this, &QWindow::visibilityChanged, this, &MainWindow::reportFullScreen);
    // The timer dies with this object, so a pending frame has to be written now.
    if (m_saveFrame.isActive())
        saveFrame();
    if (m_controls)
        m_controls->setMethodCallHandler({});
}

void MainWindow::restoreFrame() {
    const QRect saved = m_settings->value(kFrameKey).toRect();
    const QScreen* screen = QGuiApplication::primaryScreen();
    bool onScreen = false;
    // Touching one screen is enough; a frame left on a monitor since unplugged touches none and is
    // given up.
    for (const QScreen* candidate : QGuiApplication::screens())
        onScreen = onScreen || candidate->availableGeometry().intersects(saved);
    // An absent setting reads as an invalid rectangle. One that is too small, such as 300 by 700
    // against the minimum width of 390, is refused too.
    if (saved.isValid() && saved.width() >= kMinimumSize.width() && saved.height() >= kMinimumSize.height() &&
        onScreen) {
        setGeometry(saved);
        return;
    }
    resize(kDefaultSize);
    if (screen) {
        const QRect available = screen->availableGeometry();
        // On a 1920 by 1080 area at the origin the centre is (959, 539), so the window starts at
        // (319, 109).
        setPosition(available.center() - QPoint(kDefaultSize.width() / 2, kDefaultSize.height() / 2));
    }
}

void MainWindow::saveFrame() {
    // The frame stays invalid until noteFrame has seen a plain one, which keeps an empty rectangle
    // from replacing a good stored one.
    if (!m_lastFrame.isValid())
        return;
    m_settings->setValue(kFrameKey, m_lastFrame);
    m_settings->sync();
}

void MainWindow::flushSettings() {
    if (m_saveFrame.isActive()) {
        // Stopped first, so the same frame is not written again when the event loop goes on.
        m_saveFrame.stop();
        saveFrame();
    }
    m_settings->sync();
}

void MainWindow::noteFrame() {
    // Only a plain frame is worth keeping: maximised and full-screen sizes come from the screen.
    if (!isVisible() || visibility() != QWindow::Windowed)
        return;
    // Taken now because the window may be maximised by the time the timer ends, and geometry()
    // would then give the wrong size.
    m_lastFrame = geometry();
    m_saveFrame.start();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QQuickWindow::moveEvent(event);
    noteFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QQuickWindow::resizeEvent(event);
    noteFrame();
}

void MainWindow::hideEvent(QHideEvent* event) {
    // Covers a hide that did not come through closeEvent, which has already stopped the timer.
    if (m_saveFrame.isActive()) {
        m_saveFrame.stop();
        saveFrame();
    }
    QQuickWindow::hideEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window never closes: it hides, and the process stays reachable from its status item.
    event->ignore();
    if (m_saveFrame.isActive()) {
        m_saveFrame.stop();
        saveFrame();
    }
    hide();
}

void MainWindow::reveal(bool activate) {
    // show() alone does not lift the minimised state.
    if (visibility() == QWindow::Minimized)
        showNormal();
    else
        show();
    raise();
    if (activate)
        requestActivate();
}

void MainWindow::openChannel(toolkit::BinaryMessenger& messenger) {
    m_controls.emplace(messenger, QStringLiteral("parvolan/window"));
    QPointer<MainWindow> self(this);
    m_controls->setMethodCallHandler([self](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        // A call may come after the window is gone; it still gets an answer, so the caller is not
        // left waiting.
        if (!self) {
            result.success();
            return;
        }
        self->handle(call, result);
    });
}

void MainWindow::setDoubleClickActionReader(DoubleClickActionReader reader) {
    m_doubleClickAction = std::move(reader);
}

// Each branch answers once. titleBarDoubleClick is answered while the desktop's setting may still
// be on its way, and setTitle reports success even for a title it ignored.
void MainWindow::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const QString& method = call.method;
    if (method == QLatin1String("startDrag")) {
        startDrag();
        result.success();
    } else if (method == QLatin1String("attention")) {
        attention();
        result.success();
    } else if (method == QLatin1String("keyIsElsewhere")) {
        result.success(keyIsElsewhere());
    } else if (method == QLatin1String("nativeEdit")) {
        result.success(performNativeEdit(call.argumentMap().value(QStringLiteral("action")).toString()));
    } else if (method == QLatin1String("performClose")) {
        close();
        result.success();
    } else if (method == QLatin1String("miniaturize")) {
        showMinimized();
        result.success();
    } else if (method == QLatin1String("zoom")) {
        zoom();
        result.success();
    } else if (method == QLatin1String("isFullScreen")) {
        result.success(visibility() == QWindow::FullScreen);
    } else if (method == QLatin1String("setTitle")) {
        setTitleFrom(call.arguments);
        result.success();
    } else if (method == QLatin1String("titleBarDoubleClick")) {
        titleBarDoubleClick();
        result.success();
    } else {
        result.notImplemented();
    }
}

void MainWindow::startDrag() {
    // The request comes as a message, so the button may be up again by now.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return;
    // Without a system move the real release still reaches the scene, so none is made up.
    if (!startSystemMove())
        return;
    // The window manager takes the pointer for the move and the release never reaches the
    // scene, which would keep a pressed pointer; give it the release itself.
    const QPointF local = mapFromGlobal(QCursor::pos());
    QMouseEvent release(QEvent::MouseButtonRelease, local, QCursor::pos(), Qt::LeftButton, Qt::NoButton,
                        QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(this, &release);
}

void MainWindow::attention() {
    if (!isVisible() || visibility() == QWindow::Minimized)
        reveal(false);
    // Zero keeps the urgency hint until the user comes to the window.
    alert(0);
}

bool MainWindow::keyIsElsewhere() const {
    // focusWindow() knows only this process's windows: with the focus in another program it is
    // null and the answer is false.
    const QWindow* focus = QGuiApplication::focusWindow();
    return focus && focus != this;
}

bool MainWindow::performNativeEdit(const QString& action) {
    const auto key = editKey(action);
    QWindow* focus = QGuiApplication::focusWindow();
    // Inside the main window every field belongs to the library's own view, which handles its
    // edits itself; only another window's text field takes the command from here.
    if (!key || !focus || focus == this)
        return false;
    QObject* target = focus->focusObject();
    const QKeySequence sequence(*key);
    if (!target || sequence.isEmpty())
        return false;
    const QKeyCombination combination = sequence[0];
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    // A new event starts out accepted; once cleared, it comes back accepted only if the key was
    // taken.
    press.setAccepted(false);
    QCoreApplication::sendEvent(target, &press);
    return press.isAccepted();
}

void MainWindow::setTitleFrom(const QVariant& arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant title = arguments.toMap().value(QStringLiteral("title"));
    if (title.typeId() != QMetaType::QString || title.toString() == this->title())
        return;
    setTitle(title.toString());
}

void MainWindow::titleBarDoubleClick() {
    if (!m_doubleClickAction)
        return;
    QPointer<MainWindow> self(this);
    m_doubleClickAction([self](const QString& action) {
        if (!self || action == QLatin1String("none"))
            return;
        if (action == QLatin1String("minimize"))
            self->showMinimized();
        else
            self->zoom();
    });
}

void MainWindow::zoom() {
    // A full-screen window counts as not maximised and so becomes maximised.
    if (visibility() == QWindow::Maximized)
        showNormal();
    else
        showMaximized();
}

void MainWindow::reportFullScreen(QWindow::Visibility visibility) {
    // Hiding a full-screen window is not leaving full screen, so the remembered state stays.
    if (visibility == QWindow::Hidden)
        return;
    const bool fullScreen = visibility == QWindow::FullScreen;
    if (fullScreen == m_wasFullScreen)
        return;
    // Noted even without a channel; a change before openChannel is not sent later and has to be
    // asked for with isFullScreen.
    m_wasFullScreen = fullScreen;
    if (m_controls)
        m_controls->invokeMethodDetached(QStringLiteral("fullScreen"), fullScreen);
}

} // namespace parvolan
