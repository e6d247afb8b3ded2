/*
 * Turns finger events into control messages for another computer. down, move and up first bring
 * m_fingers up to date, then pass the event to the touch or the pad handlers depending on
 * m_padMode. Both modes share moveTwo, which measures against the starting values startTwo
 * recorded, so startTwo has to run when the second finger lands. Two timers decide what stillness
 * means: one turns a resting finger into a right click, the other delays a tap's click in case a
 * second tap follows. Pinching changes m_view alone and sends nothing.
 */
#include "app/presentation/screen/screen_gestures.h"

#include "app/services/picture_sharing/velk_screen_control.h"

#include <cmath>

namespace parvolan {

namespace {

double lengthOf(QPointF p) { return std::hypot(p.x(), p.y()); }

} // namespace

ScreenGestures::ScreenGestures(ScreenView& view, Send send, DeadlineTimers timers, std::function<void()> changed)
    : m_view(view), m_send(std::move(send)), m_timers(std::move(timers)), m_changed(std::move(changed)) {}

ScreenGestures::~ScreenGestures() = default;

void ScreenGestures::tell() const {
    if (m_changed)
        m_changed();
}

void ScreenGestures::readGlows() {
    m_glows.clear();
    for (const auto& [id, at] : m_fingers)
        m_glows.append(at);
    tell();
}

// Uses the two lowest ids, so a further finger with a higher id does not shift the centre. One
// finger gives its own position, none gives (0, 0).
QPointF ScreenGestures::centre() const {
    if (m_fingers.size() < 2)
        return m_fingers.empty() ? QPointF() : m_fingers.begin()->second;
    auto it = m_fingers.begin();
    const QPointF a = it->second;
    const QPointF b = (++it)->second;
    return (a + b) / 2;
}

// Never below 1, so moveTwo can divide by m_span0 even when both fingers report the same point.
double ScreenGestures::span() const {
    if (m_fingers.size() < 2)
        return 1.0;
    auto it = m_fingers.begin();
    const QPointF a = it->second;
    const QPointF b = (++it)->second;
    return std::max(1.0, lengthOf(a - b));
}

void ScreenGestures::startTwo() {
    m_two = Two::undecided;
    m_centre0 = centre();
    m_span0 = span();
    m_zoom0 = m_view.zoom;
    m_pan0 = m_view.pan;
}

void ScreenGestures::down(int id, QPointF at, std::int64_t timeUs) {
    // Stored before the handlers run, because they read the map's size to tell which finger this
    // is.
    m_fingers[id] = at;
    if (m_padMode) {
        padDown(timeUs);
        readGlows();
    } else {
        touchDown(id, at);
    }
}

void ScreenGestures::move(int id, QPointF at, QPointF delta, std::int64_t timeUs) {
    const auto found = m_fingers.find(id);
    if (found == m_fingers.end())
        return;
    found->second = at;
    if (m_padMode) {
        padMove(delta, timeUs);
        readGlows();
    } else {
        touchMove(id, at, delta);
    }
}

void ScreenGestures::up(int id, QPointF at, std::int64_t timeUs, bool cancelled) {
    // Removed before the handlers run, so an empty map tells them the last finger has gone. Ids
    // that are not down are ignored, including fingers still resting after end() cleared the map.
    if (m_fingers.erase(id) == 0)
        return;
    if (m_padMode) {
        readGlows();
        padUp(timeUs, cancelled);
    } else {
        touchUp(id, at, cancelled);
    }
}

// --- Touch mode ---------------------------------------------------------------------------------

void ScreenGestures::touchDown(int id, QPointF at) {
    // Nothing is sent yet: this finger may still become a tap, a hold, a drag or half of a
    // two-finger gesture.
    if (m_fingers.size() == 1) {
        m_first = id;
        m_start = at;
        m_last = m_view.toScreen(at);
        m_held = false;
        m_dragging = false;
        m_holdTimer = deadlineTimer(m_timers);
        m_holdTimer->start(kHold, [this] { holdFired(); });
        return;
    }
    if (m_fingers.size() == 2) {
        m_holdTimer.reset();
        // A drag under way is finished where it last was, so the remote button does not stay down
        // during the scroll or zoom.
        if (m_dragging) {
            m_send(VelkScreenControl::touch(QStringLiteral("up"), m_last.x(), m_last.y()));
            m_dragging = false;
        }
        m_twoFinger = true;
        startTwo();
    }
}

void ScreenGestures::holdFired() {
    if (m_dragging || m_twoFinger || m_fingers.size() != 1)
        return;
    m_held = true;
    // A right click where the finger rests.
    m_send(VelkScreenControl::secondary(m_last.x(), m_last.y()));
}

void ScreenGestures::touchMove(int id, QPointF at, QPointF delta) {
    if (m_twoFinger) {
        moveTwo(delta, true);
        return;
    }
    if (m_first != id || m_held)
        return;
    // The drag begins at m_start, not at the current position, so it grabs what was first touched
    // although the finger is already more than kSlop away. The "move" below then catches up.
    if (!m_dragging && lengthOf(at - m_start) > kSlop) {
        m_holdTimer.reset();
        m_dragging = true;
        const QPointF start = m_view.toScreen(m_start);
        m_send(VelkScreenControl::touch(QStringLiteral("down"), start.x(), start.y()));
    }
    if (!m_dragging)
        return;
    const QPointF p = m_view.toScreen(at);
    if (p == m_last)
        return;
    m_last = p;
    m_send(VelkScreenControl::touch(QStringLiteral("move"), p.x(), p.y()));
}

void ScreenGestures::touchUp(int id, QPointF at, bool cancelled) {
    if (m_twoFinger) {
        // Two-finger state lasts until every finger is up, so the one left after a pinch neither
        // drags nor taps.
        if (m_fingers.empty())
            m_twoFinger = false;
        return;
    }
    if (m_first != id)
        return;
    m_holdTimer.reset();
    m_first.reset();
    // The hold already sent its right click, so lifting adds no left click.
    if (m_held)
        return;
    if (m_dragging) {
        m_dragging = false;
        const QPointF p = m_view.toScreen(at);
        m_send(VelkScreenControl::touch(cancelled ? QStringLiteral("cancel") : QStringLiteral("up"), p.x(), p.y()));
        return;
    }
    if (cancelled)
        return;
    // The tap lands where the finger first touched, leaving out any drift within kSlop.
    const QPointF p = m_view.toScreen(m_start);
    m_tapAt = p;
    m_send(VelkScreenControl::touch(QStringLiteral("down"), p.x(), p.y()));
    m_send(VelkScreenControl::touch(QStringLiteral("up"), p.x(), p.y()));
}

// --- Two fingers --------------------------------------------------------------------------------

void ScreenGestures::moveTwo(QPointF delta, bool zoomAllowed) {
    if (m_fingers.size() < 2)
        return;
    const QPointF c = centre();
    const double ratio = span() / m_span0;
    // The first clear sign decides, and the choice holds until startTwo runs again. A span going
    // from 100 to 109 gives a ratio of 1.09 and means zoom; otherwise the centre moving more than
    // 6 means scroll. Until then nothing happens.
    if (m_two == Two::undecided) {
        if (zoomAllowed && std::abs(ratio - 1.0) > 0.08)
            m_two = Two::zoom;
        else if (lengthOf(c - m_centre0) > 6.0)
            m_two = Two::scroll;
        else
            return;
    }
    if (m_two == Two::scroll) {
        // Each finger reports its own movement: two moving together add up to their common one.
        const QPointF d = delta / 2;
        if (!m_view.hasArea())
            return;
        // Dividing by the zoom keeps the scroll in step with the magnified picture: a delta of 20
        // is halved to 10, and in a box 400 wide at zoom 2 that gives 10 / 800 = 0.0125.
        m_send(VelkScreenControl::scroll(d.x() / (m_view.box.width() * m_view.zoom),
                                         d.y() / (m_view.box.height() * m_view.zoom)));
        return;
    }
    const double zoom = std::clamp(m_zoom0 * ratio, 1.0, ScreenView::kMostZoom);
    // The picture point under the fingers' starting centre stays under their centre.
    const QPointF focal = (m_centre0 - m_pan0) / m_zoom0;
    // The zoom is set before the pan because clampPan reads it. Doubling from zoom 1 and pan 0
    // around a centre of 100 keeps focal at 100 and asks for a pan of 100 - 200 = -100.
    m_view.zoom = zoom;
    m_view.pan = m_view.clampPan(c - focal * zoom);
    tell();
}

// --- Trackpad mode ------------------------------------------------------------------------------

void ScreenGestures::padDown(std::int64_t timeUs) {
    const int count = int(m_fingers.size());
    if (count == 1) {
        m_maxFingers = 1;
        m_travel = 0;
        m_acc = {};
        m_swiped = false;
        m_swipeAcc = {};
        m_downAt = m_moveAt = timeUs;
        // A finger landing while a tap still waits takes that tap over. The timer is dropped so it
        // cannot send the click too; from here padDown, padMove or padUp has to account for it.
        m_second = m_tapWaiting;
        m_tapWaiting = false;
        m_tapTimer.reset();
        return;
    }
    m_maxFingers = std::max(m_maxFingers, count);
    // Another finger ends a double-tap drag, so the button is let go before any scroll or swipe.
    if (m_pressed) {
        m_send(QJsonObject{{QStringLiteral("t"), QStringLiteral("release")}});
        m_pressed = false;
    }
    if (m_second) {
        // The waiting first tap was a click after all.
        m_second = false;
        m_send(VelkScreenControl::click());
    }
    if (count == 2)
        startTwo();
    m_swipeAcc = {};
}

void ScreenGestures::padMove(QPointF delta, std::int64_t timeUs) {
    // This adds up path length over all fingers, not distance from the start, so moving out and
    // back still rules out a tap.
    m_travel += lengthOf(delta);
    const int count = int(m_fingers.size());
    if (count >= 3) {
        // Each finger reports separately, so a share of 1/count adds up to their average: three
        // fingers moving 60 each contribute 20 apiece, 60 in all, which passes kSwipe.
        swipe(delta / count);
        return;
    }
    if (count == 2) {
        // Once a third finger has touched, dropping back to two does not start a scroll. The check
        // below does the same for one finger left over from a larger gesture.
        if (m_maxFingers == 2)
            moveTwo(delta, !m_padOnly);
        return;
    }
    if (m_maxFingers > 1)
        return;
    if (m_second && !m_pressed && m_travel > kSlop) {
        // A double-tap drag holds the button down.
        m_pressed = true;
        m_send(QJsonObject{{QStringLiteral("t"), QStringLiteral("press")}});
    }
    // Movement under kJitter is gathered rather than lost, and goes out with the first nudge. A
    // held button skips the wait.
    m_acc += delta;
    if (!m_pressed && m_travel < kJitter)
        return;
    const QPointF moved = m_acc;
    m_acc = {};
    const double dt = double(timeUs - m_moveAt) / 1000.0;
    m_moveAt = timeUs;
    // Speed is in box units per millisecond: 10 units in 10 ms is 1.0, giving a gain of 0.9 + 0.8
    // = 1.7. A pause of 80 ms or more, or equal time stamps, counts as speed 0 and gives the
    // lowest gain, 0.9.
    const double speed = dt > 0 && dt < 80 ? lengthOf(moved) / dt : 0.0;
    const double gain = std::clamp(0.9 + 0.8 * speed, 0.9, 3.4);
    if (!m_view.hasArea())
        return;
    m_send(VelkScreenControl::nudge(moved.x() * gain / (m_view.box.width() * m_view.zoom),
                                    moved.y() * gain / (m_view.box.height() * m_view.zoom)));
}

void ScreenGestures::swipe(QPointF average) {
    // One shortcut per gesture; m_swiped clears only when a new first finger lands.
    if (m_swiped)
        return;
    m_swipeAcc += average;
    if (lengthOf(m_swipeAcc) < kSwipe)
        return;
    m_swiped = true;
    QString key;
    // The longer axis wins, with a tie going to vertical. Fingers moving left ask for the space on
    // the right.
    if (std::abs(m_swipeAcc.x()) > std::abs(m_swipeAcc.y()))
        key = m_swipeAcc.x() < 0 ? QStringLiteral("spaceRight") : QStringLiteral("spaceLeft");
    else
        key = m_swipeAcc.y() < 0 ? QStringLiteral("missionControl") : QStringLiteral("appWindows");
    m_send(VelkScreenControl::shortcut(key));
}

void ScreenGestures::padUp(std::int64_t timeUs, bool cancelled) {
    // The gesture is judged once, when the last finger lifts, by the most fingers that were down
    // together.
    if (!m_fingers.empty())
        return;
    const bool quick = timeUs - m_downAt < kQuickTapUs;
    // The limit grows with the finger count because m_travel sums them all: 9 for one finger, 18
    // for two.
    const bool tap = quick && m_travel < m_maxFingers * kSlop;
    const int n = m_maxFingers;
    m_maxFingers = 0;
    // A held button is released even when the touch was cancelled.
    if (m_pressed) {
        m_pressed = false;
        m_second = false;
        m_send(QJsonObject{{QStringLiteral("t"), QStringLiteral("release")}});
        return;
    }
    const bool second = std::exchange(m_second, false);
    // If the second touch turned out not to be a tap, the first one is still owed its click, so it
    // is sent here.
    if (cancelled || m_swiped || !tap) {
        if (second)
            m_send(VelkScreenControl::click());
        return;
    }
    // Quick taps with three or more fingers match no branch and send nothing.
    if (n == 2) {
        m_send(VelkScreenControl::click(true));
    } else if (n == 1 && second) {
        m_send(VelkScreenControl::click());
        m_send(VelkScreenControl::click());
    } else if (n == 1) {
        // Sent only once no second tap follows: a finger down before then makes a double tap.
        m_tapWaiting = true;
        m_tapTimer = deadlineTimer(m_timers);
        m_tapTimer->start(kTapWait, [this] {
            m_tapWaiting = false;
            m_send(VelkScreenControl::click());
        });
    }
}

const QList<ScreenGestures::GuideRow>& ScreenGestures::guide(bool trackpad) {
    static const QList<GuideRow> pad{
        {QStringLiteral("Move the pointer"), QStringLiteral("Slide one finger")},
        {QStringLiteral("Click"), QStringLiteral("Tap")},
        {QStringLiteral("Right click"), QStringLiteral("Tap with two fingers")},
        {QStringLiteral("Scroll"), QStringLiteral("Slide two fingers")},
        {QStringLiteral("Drag"), QStringLiteral("Double tap, then slide")},
        {QStringLiteral("Switch desktop"), QStringLiteral("Three fingers left or right")},
        {QStringLiteral("Mission Control"), QStringLiteral("Three fingers up")},
        {QStringLiteral("App windows"), QStringLiteral("Three fingers down")},
        {QStringLiteral("Zoom the picture"), QStringLiteral("Pinch")}};
    static const QList<GuideRow> touch{
        {QStringLiteral("Click"), QStringLiteral("Tap where it is")},
        {QStringLiteral("Right click"), QStringLiteral("Touch and hold")},
        {QStringLiteral("Drag"), QStringLiteral("Touch, then slide")},
        {QStringLiteral("Scroll"), QStringLiteral("Slide two fingers")},
        {QStringLiteral("Zoom the picture"), QStringLiteral("Pinch")}};
    return trackpad ? pad : touch;
}

// --- Modes and the end --------------------------------------------------------------------------

void ScreenGestures::setMode(bool trackpad) {
    m_padMode = trackpad;
    // Pad-only has no meaning in touch mode, so leaving trackpad mode clears it.
    if (!trackpad)
        m_padOnly = false;
    tell();
}

// padMove forbids zooming while pad-only is on, so the view is made whole here; a magnification
// left over could not be pinched away.
void ScreenGestures::setPadOnly(bool on) {
    m_padOnly = on;
    m_view.whole();
    tell();
}

// The timer goes first so that a waiting tap never clicks after the page has closed. A held button
// or a drag is then ended on the other computer, which would otherwise keep it down.
void ScreenGestures::end() {
    m_tapTimer.reset();
    m_tapWaiting = false;
    if (m_pressed) {
        m_pressed = false;
        m_send(QJsonObject{{QStringLiteral("t"), QStringLiteral("release")}});
    }
    if (m_dragging) {
        m_dragging = false;
        m_send(VelkScreenControl::touch(QStringLiteral("cancel"), m_last.x(), m_last.y()));
    }
    m_holdTimer.reset();
    m_glows.clear();
    m_fingers.clear();
}

} // namespace parvolan
