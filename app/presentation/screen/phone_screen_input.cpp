/*
 * Turns mouse, wheel, trackpad and key input into the messages handed to m_send. Two sources share
 * the one remote finger: a pressed pointer, held in m_pointer, and a made-up swipe, held in
 * m_dragStart. Each yields to the pointer: pointerDown lifts a running swipe first, and dragStep
 * refuses to work while a pointer is down, so one touch ends before the next begins. Positions
 * travel as fractions of the picture box.
 */
#include "app/presentation/screen/phone_screen_input.h"

#include "app/services/picture_sharing/velk_screen_control.h"

#include <QHash>

#include <algorithm>

namespace parvolan {

namespace {

const QHash<int, QString>& phoneEditKeys() {
    static const QHash<int, QString> keys{
        {Qt::Key_Backspace, QStringLiteral("backspace")}, {Qt::Key_Delete, QStringLiteral("delete")},
        {Qt::Key_Tab, QStringLiteral("tab")},             {Qt::Key_Left, QStringLiteral("left")},
        {Qt::Key_Right, QStringLiteral("right")},         {Qt::Key_Up, QStringLiteral("up")},
        {Qt::Key_Down, QStringLiteral("down")},           {Qt::Key_Home, QStringLiteral("home")},
        {Qt::Key_End, QStringLiteral("end")}};
    return keys;
}

// Both limits count as inside, so a point that intoBand has clamped passes this test on the next
// step.
bool inBand(double v) { return v >= PhoneScreenInput::kBandLow && v <= PhoneScreenInput::kBandHigh; }

double intoBand(double v) { return std::clamp(v, PhoneScreenInput::kBandLow, PhoneScreenInput::kBandHigh); }

} // namespace

PhoneScreenInput::PhoneScreenInput(ScreenView& view, Send send, DeadlineTimers timers, std::function<void()> changed)
    : m_view(view), m_send(std::move(send)), m_timers(std::move(timers)), m_changed(std::move(changed)) {}

PhoneScreenInput::~PhoneScreenInput() = default;

QPointF PhoneScreenInput::map(QPointF at) const {
    // An empty box would mean dividing by zero, so it gives (0, 0). Otherwise positions beyond the
    // picture stick to its edge: x = 250 in a box 200 wide becomes 1.0.
    if (!m_view.hasArea())
        return {};
    return {std::clamp(at.x() / m_view.box.width(), 0.0, 1.0), std::clamp(at.y() / m_view.box.height(), 0.0, 1.0)};
}

void PhoneScreenInput::touch(const char* phase, QPointF at) {
    m_send(VelkScreenControl::touch(QLatin1String(phase), at.x(), at.y()));
}

void PhoneScreenInput::mark(std::optional<QPointF> at) {
    m_finger = at;
    if (m_changed)
        m_changed();
}

void PhoneScreenInput::pointerDown(int id, QPointF at, Qt::MouseButton pressed) {
    // Right and middle return before m_pointer is set, so they send one button message and begin
    // no touch.
    if (pressed == Qt::RightButton) {
        button(QStringLiteral("back"));
        return;
    }
    if (pressed == Qt::MiddleButton) {
        button(QStringLiteral("home"));
        return;
    }
    // A second pointer is ignored until the first one is released.
    if (m_pointer)
        return;
    // A wheel swipe may still be waiting for its timer; without this the device would get a second
    // "down" before the first "up".
    lift();
    m_pointer = id;
    m_last = map(at);
    mark(m_last);
    touch("down", *m_last);
}

void PhoneScreenInput::pointerMove(int id, QPointF at) {
    if (m_pointer != id)
        return;
    const QPointF p = map(at);
    // Because map clamps, a pointer moving further outside the picture keeps giving the same
    // point, and nothing is sent for it.
    if (m_last == p)
        return;
    m_last = p;
    mark(p);
    touch("move", p);
}

void PhoneScreenInput::pointerUp(int id, QPointF at, bool cancelled) {
    if (m_pointer != id)
        return;
    m_pointer.reset();
    mark(std::nullopt);
    // A cancel is reported at the last known point, while a real release uses the position it came
    // with.
    if (cancelled)
        touch("cancel", m_last.value_or(QPointF()));
    else
        touch("up", map(at));
    m_last.reset();
}

// The sign flips because the finger pushes the content: a scroll of (0, 120) over a box 800 high
// moves the finger by -0.15 of the height.
void PhoneScreenInput::wheel(QPointF at, QPointF scroll) { dragStep(at, -scroll, true); }

void PhoneScreenInput::panStart(QPointF at) { dragStep(at, {}, false); }

void PhoneScreenInput::panUpdate(QPointF at, QPointF delta) { dragStep(at, delta, false); }

// The first step puts the finger down at the mapped position; later steps move it from m_dragAt
// and use `at` no further, so the swipe stays anchored at m_dragStart until endDrag.
void PhoneScreenInput::dragStep(QPointF at, QPointF delta, bool byWheel) {
    if (m_pointer || !m_view.hasArea())
        return;
    const QPointF step(delta.x() / m_view.box.width(), delta.y() / m_view.box.height());
    if (!m_dragStart) {
        m_dragStart = map(at);
        m_dragAt = *m_dragStart;
        touch("down", *m_dragStart);
    }
    QPointF next = m_dragAt + step;
    // With a start at 0.5, the finger at 0.05 and a step of -0.1, the next point would be -0.05.
    // So the finger lifts at 0.05, goes down again at 0.5 and moves to 0.4.
    if (!inBand(next.x()) || !inBand(next.y())) {
        // A long scroll becomes a series of swipes from the same place.
        touch("up", m_dragAt);
        touch("down", *m_dragStart);
        next = QPointF(intoBand(m_dragStart->x() + step.x()), intoBand(m_dragStart->y() + step.y()));
    }
    m_dragAt = next;
    mark(next);
    touch("move", next);
    // The wheel has no release event, so each step starts the wait anew and the swipe ends once
    // kWheelLift passes without another. Pans set no timer and rely on lift().
    if (byWheel) {
        m_liftTimer = deadlineTimer(m_timers);
        // The alarm is not dropped from its own call: it stays until the next one replaces it.
        m_liftTimer->start(kWheelLift, [this] { endDrag(); });
    }
}

void PhoneScreenInput::lift() {
    m_liftTimer.reset();
    endDrag();
}

// Does nothing without a swipe, so lift() can be called at any time.
void PhoneScreenInput::endDrag() {
    if (!m_dragStart)
        return;
    m_dragStart.reset();
    mark(std::nullopt);
    touch("up", m_dragAt);
}

bool PhoneScreenInput::key(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat,
                           const std::function<QString()>& clipboard, const std::function<void()>& close) {
    // Ctrl combinations are settled first: those not listed here return false, even for keys in
    // phoneEditKeys such as Ctrl+Left.
    if (modifiers & Qt::ControlModifier) {
        if (key == Qt::Key_W) {
            if (close)
                close();
            return true;
        }
        if (key == Qt::Key_V) {
            paste(clipboard ? clipboard() : QString());
            return true;
        }
        if (key == Qt::Key_A) {
            m_send(VelkScreenControl::edit(QStringLiteral("selectAll")));
            return true;
        }
        return false;
    }
    // Holding Escape goes back only once, yet the repeats still count as handled.
    if (key == Qt::Key_Escape) {
        if (!repeat)
            button(QStringLiteral("back"));
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const bool newLine = modifiers & (Qt::ShiftModifier | Qt::AltModifier);
        m_send(VelkScreenControl::edit(m_enterSends && !newLine ? QStringLiteral("send") : QStringLiteral("enter")));
        return true;
    }
    // Other modifiers are not looked at here, so Shift+Left sends a plain "left".
    if (const auto found = phoneEditKeys().constFind(key); found != phoneEditKeys().constEnd()) {
        m_send(VelkScreenControl::edit(*found));
        return true;
    }
    if (modifiers & Qt::MetaModifier || text.isEmpty())
        return false;
    // Control characters are not typed text; only the first UTF-16 unit is tested.
    const char16_t first = text.at(0).unicode();
    if (first < 0x20 || first == 0x7F)
        return false;
    m_send(VelkScreenControl::text(text));
    return true;
}

// Text beyond kLongestText UTF-16 units is cut off, and an empty clipboard sends nothing.
void PhoneScreenInput::paste(const QString& text) {
    if (!text.isEmpty())
        m_send(VelkScreenControl::text(text.left(kLongestText)));
}

void PhoneScreenInput::button(const QString& key) { m_send(VelkScreenControl::button(key)); }

void PhoneScreenInput::end() {
    lift();
    if (m_pointer) {
        m_pointer.reset();
        touch("cancel", m_last.value_or(QPointF()));
    }
    m_liftTimer.reset();
}

} // namespace parvolan
