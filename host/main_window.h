#pragma once

#include "toolkit/method_channel.h"

#include <QQuickWindow>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// The application's main window. The library draws all of it, title bar included (the window
// has no system frame), and drives it through the "parvolan/window" channel. Closing only
// hides it: the process goes on, reachable from its status item.
class MainWindow : public QQuickWindow {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{390, 640};
    static constexpr QSize kDefaultSize{1280, 860};

    // `settings` keeps the frame under "ParvolanMainWindow" (the host's own defaults).
    explicit MainWindow(std::unique_ptr<QSettings> settings);
    ~MainWindow() override;

    // Shows the window again: restores it from minimised, raises it and, with `activate`,
    // gives it the keyboard.
    void reveal(bool activate);

    // Writes a frame change still waiting for its save; the host calls it on the way out.
    void flushSettings();

    // Opens "parvolan/window" on `messenger` and installs its handler.
    void openChannel(toolkit::BinaryMessenger& messenger);

    // The desktop's titlebar double-click action ("minimize", "none", anything else zooms).
    // Reading the desktop's setting is asynchronous; tests replace the reader.
    using DoubleClickActionReader = std::function<void(std::function<void(const QString&)>)>;
    void setDoubleClickActionReader(DoubleClickActionReader reader);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);
    void restoreFrame();
    void saveFrame();
    void noteFrame();
    void startDrag();
    void attention();
    bool keyIsElsewhere() const;
    bool performNativeEdit(const QString& action);
    void setTitleFrom(const QVariant& arguments);
    void titleBarDoubleClick();
    void zoom();
    void reportFullScreen(QWindow::Visibility visibility);

    std::unique_ptr<QSettings> m_settings;
    std::optional<toolkit::MethodChannel> m_controls;
    QTimer m_saveFrame;
    QRect m_lastFrame;
    bool m_wasFullScreen = false;
    DoubleClickActionReader m_doubleClickAction;
};

} // namespace parvolan
