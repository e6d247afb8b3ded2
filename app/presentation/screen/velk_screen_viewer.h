#pragma once

#include "app/core/async/deadline.h"
#include "app/presentation/screen/phone_screen_input.h"
#include "app/presentation/screen/screen_view.h"
#include "app/presentation/screen/velk_screen_watch.h"

#include <QVariantMap>

#include <optional>

namespace parvolan {

// The page of a phone's or tablet's screen: clicks tap, drags and the wheel swipe, keys type,
// and the side rail presses the device's buttons. Whether Enter sends a message is one preference
// of the whole program, kept in the settings.
class VelkScreenViewer : public parvolan::VelkScreenWatch {
    Q_OBJECT
    QML_ELEMENT
    // Width over height of the picture as shown: the picture's, else the device look's, else a phone's.
    Q_PROPERTY(double aspect READ aspect NOTIFY changed)
    // The device look's model, for the drawn frame's preset; empty when it told none.
    Q_PROPERTY(QString model READ model NOTIFY changed)
    Q_PROPERTY(QString maker READ maker NOTIFY changed)
    // The screen the device reports, as it told it ({} before it did): the drawn frame's shape.
    Q_PROPERTY(QVariantMap look READ look NOTIFY changed)
    // Width over height of the whole drawn device around the picture.
    Q_PROPERTY(double frameAspect READ frameAspect NOTIFY changed)
    // The watch told that the device is a computer: its screen belongs on the computer page.
    Q_PROPERTY(bool computer READ computer NOTIFY changed)
    Q_PROPERTY(bool enterSends READ enterSends WRITE setEnterSends NOTIFY enterSendsChanged)
    // Where the finger mark is, in fractions of the picture, while a touch or swipe is down.
    Q_PROPERTY(bool fingerShown READ fingerShown NOTIFY fingerChanged)
    Q_PROPERTY(double fingerX READ fingerX NOTIFY fingerChanged)
    Q_PROPERTY(double fingerY READ fingerY NOTIFY fingerChanged)
public:
    static inline const QString kEnterSendsKey = QStringLiteral("parvolan.screen.enterSends");

    explicit VelkScreenViewer(QObject* parent = nullptr);
    VelkScreenViewer(VelkCamera* engine, SettingsStore* settings, DeadlineTimers timers = {}, QObject* parent = nullptr);
    ~VelkScreenViewer() override;

    double aspect() const;
    QString model() const;
    QString maker() const;
    QVariantMap look() const;
    double frameAspect() const;
    bool computer() const;
    bool enterSends() const;
    void setEnterSends(bool on);
    bool fingerShown() const { return m_input.finger().has_value(); }
    double fingerX() const { return m_input.finger().value_or(QPointF()).x(); }
    double fingerY() const { return m_input.finger().value_or(QPointF()).y(); }

    Q_INVOKABLE void setBox(double width, double height);
    Q_INVOKABLE void pointerDown(int id, double x, double y, int button);
    Q_INVOKABLE void pointerMove(int id, double x, double y);
    Q_INVOKABLE void pointerUp(int id, double x, double y, bool cancelled = false);
    // A wheel event as Qt gives it. One in a scroll phase is a trackpad pan: its finger goes down at
    // the pan's start, follows the fingers and lifts at the pan's end; its coasting is not sent.
    Q_INVOKABLE void wheel(double x, double y, double angleX, double angleY, double pixelX = 0, double pixelY = 0,
                           int phase = Qt::NoScrollPhase);
    // A key down or repeat; whether the page took it. Ctrl+W asks the page to close.
    Q_INVOKABLE bool key(int key, int modifiers, const QString& text, bool repeat);
    Q_INVOKABLE void button(const QString& key);
    // In a floating window: {width, height, aspect} of the window's new size when the picture's
    // shape moved 2 % or more from the one it was last fitted to (the device's own shape the
    // first time), or, before any picture, once the device has told its screen; empty otherwise.
    // `display` is the logical size of the display it is on.
    Q_INVOKABLE QVariantMap refit(double displayWidth, double displayHeight);

signals:
    void enterSendsChanged();
    void fingerChanged();
    void closeWanted();

protected:
    void endInput() override;

private:
    ScreenView m_view;
    PhoneScreenInput m_input;
    std::optional<double> m_fitted;
    bool m_lookFitted = false;
};

} // namespace parvolan
