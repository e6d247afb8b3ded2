#pragma once

#include "app/core/async/deadline.h"
#include "app/presentation/screen/screen_view.h"

#include <QJsonObject>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What a person does on the picture of a phone's or tablet's screen, as that device's input:
// clicks become taps, drags swipes, the wheel and two-finger trackpad pans become swipes from a
// fixed place (restarted before they would leave the screen), typed keys and pasted text are sent,
// the right button is Back and the middle one Home. One pointer works the screen at a time.
class PhoneScreenInput {
public:
    using Send = std::function<void(const QJsonObject&)>;

    static constexpr std::chrono::milliseconds kWheelLift{140};
    static constexpr double kBandLow = 0.015;
    static constexpr double kBandHigh = 0.985;
    static constexpr int kLongestText = 4'000;

    // `changed` is told when the finger mark moves or goes.
    PhoneScreenInput(ScreenView& view, Send send, DeadlineTimers timers = {}, std::function<void()> changed = {});
    ~PhoneScreenInput();
    PhoneScreenInput(const PhoneScreenInput&) = delete;
    PhoneScreenInput& operator=(const PhoneScreenInput&) = delete;

    void pointerDown(int id, QPointF at, Qt::MouseButton button = Qt::LeftButton);
    void pointerMove(int id, QPointF at);
    void pointerUp(int id, QPointF at, bool cancelled = false);
    // The wheel's scroll (`wheelScroll`, positive down): the finger moves against it, pushing the
    // content the way a scroll down moves it. Trackpad pans move the finger with the fingers.
    void wheel(QPointF at, QPointF scroll);
    void panStart(QPointF at);
    void panUpdate(QPointF at, QPointF delta);
    void lift();

    // Whether Enter sends the message being typed (Shift or Alt with it makes a new line).
    void setEnterSends(bool on) { m_enterSends = on; }
    // A key down (or, `repeat`, held down); whether it was handled. `close` runs for Ctrl+W.
    bool key(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat,
             const std::function<QString()>& clipboard, const std::function<void()>& close);
    void paste(const QString& text);
    void button(const QString& key);

    // Where the finger mark is drawn, as fractions of the picture; none while nothing is down.
    std::optional<QPointF> finger() const { return m_finger; }

    // The page closes: a swipe in progress lifts, a pointer down is cancelled.
    void end();

private:
    QPointF map(QPointF at) const;
    void dragStep(QPointF at, QPointF delta, bool byWheel);
    void endDrag();
    void touch(const char* phase, QPointF at);
    void mark(std::optional<QPointF> at);

    ScreenView& m_view;
    Send m_send;
    DeadlineTimers m_timers;
    std::function<void()> m_changed;
    std::optional<int> m_pointer;
    std::optional<QPointF> m_last;
    std::optional<QPointF> m_dragStart;
    QPointF m_dragAt;
    std::unique_ptr<DeadlineTimer> m_liftTimer;
    std::optional<QPointF> m_finger;
    bool m_enterSends = true;
};

} // namespace parvolan
