#pragma once

#include "app/core/async/deadline.h"
#include "app/presentation/screen/screen_view.h"

#include <QJsonObject>
#include <QList>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parvolan {

// Fingers on the picture of another computer's screen (or on the plain trackpad surface) turned
// into that computer's input. In touch mode the picture is touched where it shows the screen: tap
// to click, hold for a right click, slide to drag, two fingers to scroll, pinch to zoom the picture
// here. In trackpad mode the surface works like a laptop's: relative pointer moves with
// acceleration, taps and double-tap drags, two-finger scrolls and right clicks, three-finger swipes
// for desktops and window overviews. Zooming changes only the local view; nothing is sent for it.
class ScreenGestures {
public:
    using Send = std::function<void(const QJsonObject&)>;

    static constexpr std::chrono::milliseconds kHold{460};
    static constexpr std::chrono::milliseconds kTapWait{200};
    static constexpr std::int64_t kQuickTapUs = 280'000;
    static constexpr double kSlop = 9.0;
    static constexpr double kJitter = 3.0;
    static constexpr double kSwipe = 56.0;

    // `changed` is told whenever the view's zoom or pan, or the finger glows, change.
    ScreenGestures(ScreenView& view, Send send, DeadlineTimers timers = {}, std::function<void()> changed = {});
    ~ScreenGestures();
    ScreenGestures(const ScreenGestures&) = delete;
    ScreenGestures& operator=(const ScreenGestures&) = delete;

    // Positions are local to the picture box; `delta` is the finger's movement since its
    // previous event; time stamps are microseconds.
    void down(int id, QPointF at, std::int64_t timeUs);
    void move(int id, QPointF at, QPointF delta, std::int64_t timeUs);
    void up(int id, QPointF at, std::int64_t timeUs, bool cancelled = false);

    bool padMode() const { return m_padMode; }
    bool padOnly() const { return m_padOnly; }
    void setMode(bool trackpad);
    void setPadOnly(bool on);
    const QList<QPointF>& glows() const { return m_glows; }
    std::optional<QPointF> tapAt() const { return m_tapAt; }
    // Where finger `id` was at its last event; none for a finger that is not down.
    std::optional<QPointF> fingerAt(int id) const {
        const auto found = m_fingers.find(id);
        return found == m_fingers.end() ? std::nullopt : std::optional<QPointF>(found->second);
    }

    struct GuideRow {
        QString label;
        QString how;
    };
    // What the gesture guide lists for a mode, in order.
    static const QList<GuideRow>& guide(bool trackpad);

    // The page closes: a waiting tap is dropped, a held button released, a drag cancelled.
    void end();

private:
    enum class Two { undecided, scroll, zoom };

    void touchDown(int id, QPointF at);
    void touchMove(int id, QPointF at, QPointF delta);
    void touchUp(int id, QPointF at, bool cancelled);
    void padDown(std::int64_t timeUs);
    void padMove(QPointF delta, std::int64_t timeUs);
    void padUp(std::int64_t timeUs, bool cancelled);
    void holdFired();
    void moveTwo(QPointF delta, bool zoomAllowed);
    void swipe(QPointF average);
    void startTwo();
    QPointF centre() const;
    double span() const;
    void readGlows();
    void tell() const;

    ScreenView& m_view;
    Send m_send;
    DeadlineTimers m_timers;
    std::function<void()> m_changed;
    // Ordered by id, so "the first two fingers" are the same two throughout a gesture.
    std::map<int, QPointF> m_fingers;
    bool m_padMode = false;
    bool m_padOnly = false;

    // Touch mode.
    std::optional<int> m_first;
    QPointF m_start;
    QPointF m_last;
    bool m_held = false;
    bool m_dragging = false;
    std::unique_ptr<DeadlineTimer> m_holdTimer;
    bool m_twoFinger = false;
    std::optional<QPointF> m_tapAt;

    // Two fingers, both modes.
    Two m_two = Two::undecided;
    QPointF m_centre0;
    double m_span0 = 1.0;
    double m_zoom0 = 1.0;
    QPointF m_pan0;

    // Trackpad mode.
    int m_maxFingers = 0;
    double m_travel = 0.0;
    QPointF m_acc;
    bool m_swiped = false;
    QPointF m_swipeAcc;
    std::int64_t m_downAt = 0;
    std::int64_t m_moveAt = 0;
    bool m_second = false;
    bool m_pressed = false;
    std::unique_ptr<DeadlineTimer> m_tapTimer;
    bool m_tapWaiting = false;
    QList<QPointF> m_glows;
};

} // namespace parvolan
