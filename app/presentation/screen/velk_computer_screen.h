#pragma once

#include "app/core/async/deadline.h"
#include "app/presentation/screen/computer_screen_input.h"
#include "app/presentation/screen/screen_gestures.h"
#include "app/presentation/screen/screen_view.h"
#include "app/presentation/screen/velk_screen_watch.h"

#include <QRectF>
#include <QVariantList>

#include <optional>

namespace parvolan {

// The page of another computer's screen: the mouse drives its pointer, the wheel and trackpad
// pans scroll, keys type and Ctrl shortcuts become its shortcuts; fingers work it through the
// gestures, in touch or trackpad mode, and may zoom the picture here.
class VelkComputerScreen : public parvolan::VelkScreenWatch {
    Q_OBJECT
    QML_ELEMENT
    // Width over height of the box the picture is laid out in.
    Q_PROPERTY(double aspect READ aspect NOTIFY changed)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
    Q_PROPERTY(double panX READ panX NOTIFY viewChanged)
    Q_PROPERTY(double panY READ panY NOTIFY viewChanged)
    Q_PROPERTY(bool padMode READ padMode NOTIFY viewChanged)
    Q_PROPERTY(bool padOnly READ padOnly NOTIFY viewChanged)
    // [{x, y}] of the fingers on the trackpad surface.
    Q_PROPERTY(QVariantList glows READ glows NOTIFY viewChanged)
    // [{key, label, hint}] of the shortcuts panel.
    Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT)
    Q_PROPERTY(QString sentinel READ sentinel CONSTANT)
    // [{label, how}] of the gesture guide for the mode in use.
    Q_PROPERTY(QVariantList guide READ guide NOTIFY viewChanged)
    // How far the picture slides up so that the place last tapped stays above an on-screen
    // keyboard; 0 while none covers the page.
    Q_PROPERTY(double keyboardLift READ keyboardLift NOTIFY liftChanged)
public:
    static inline const QString kTouchModeKey = QStringLiteral("parvolan.screen.touch");
    // 20 : 13, until a picture says otherwise.
    static constexpr double kWaitingAspect = 1.5384615384615383;

    // Over the run's screen context.
    explicit VelkComputerScreen(QObject* parent = nullptr);
    VelkComputerScreen(VelkCamera* engine, SettingsStore* settings, DeadlineTimers timers = {}, QObject* parent = nullptr);
    ~VelkComputerScreen() override;

    double aspect() const;
    double zoom() const { return m_view.zoom; }
    double panX() const { return m_view.pan.x(); }
    double panY() const { return m_view.pan.y(); }
    bool padMode() const { return m_gestures.padMode(); }
    bool padOnly() const { return m_gestures.padOnly(); }
    QVariantList glows() const;
    QVariantList shortcuts() const;
    QString sentinel() const { return ComputerScreenInput::kSentinel; }
    QVariantList guide() const;
    double keyboardLift() const;
    // The lift for a tap at `tapAt` (a screen position) in a picture whose box stands `boxTop`
    // below the page's top, in a page `viewHeight` high whose bottom `keyboardInset` pixels an
    // on-screen keyboard covers: the tap is kept 48 pixels above the keyboard.
    static double liftFor(const ScreenView& view, std::optional<QPointF> tapAt, double boxTop, double viewHeight,
                          double keyboardInset);

    Q_INVOKABLE void setBox(double width, double height);
    // The page's height and the picture box's top in it; the on-screen keyboard's place comes
    // from the desktop's input method (the page fills its window).
    Q_INVOKABLE void placeKeyboard(double viewHeight, double boxTop);
    // The same with the keyboard's place given, in the page's coordinates (empty: hidden).
    void setKeyboard(const QRectF& keyboard, double viewHeight, double boxTop);
    Q_INVOKABLE void mouseDown(double x, double y, bool secondary);
    Q_INVOKABLE void mouseMove(double x, double y);
    Q_INVOKABLE void mouseUp(double x, double y, bool cancelled = false);
    // The wheel's angle as Qt gives it (positive: away from the person, to the right).
    Q_INVOKABLE void wheel(double angleX, double angleY);
    Q_INVOKABLE void panBy(double dx, double dy);
    // Asks for the on-screen keyboard, where the desktop has one.
    Q_INVOKABLE void showKeyboard();
    Q_INVOKABLE void fingerDown(int id, double x, double y, double timeUs);
    // The movement is taken from the finger's place at its last event: Qt Quick merges touch
    // moves that come between two frames, and a merged event's previous place is only that of
    // its last step, so what went before it would be lost.
    Q_INVOKABLE void fingerMove(int id, double x, double y, double timeUs);
    Q_INVOKABLE void fingerUp(int id, double x, double y, double timeUs, bool cancelled = false);
    // A key down or repeat; whether the page took it. Ctrl+V types the system clipboard's text.
    Q_INVOKABLE bool key(int key, int modifiers, const QString& text);
    // A key down or repeat while the hidden field has focus; false leaves it to the field.
    Q_INVOKABLE bool typingKey(int key, int modifiers, const QString& text);
    Q_INVOKABLE void typed(const QString& value);
    Q_INVOKABLE void paste(const QString& text);
    Q_INVOKABLE void choose(const QString& key);
    Q_INVOKABLE void setMode(bool trackpad);
    Q_INVOKABLE void setPadOnly(bool on);
    Q_INVOKABLE void wholeScreen();

signals:
    void viewChanged();
    void liftChanged();

protected:
    void endInput() override;
    QString shotSavedText() const override { return QStringLiteral("Screenshot saved"); }

private:
    ScreenView m_view;
    ComputerScreenInput m_input;
    ScreenGestures m_gestures;
    double m_keyboardInset = 0;
    double m_viewHeight = 0;
    double m_boxTop = 0;
};

} // namespace parvolan
