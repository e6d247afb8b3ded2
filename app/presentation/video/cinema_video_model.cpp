/*
 * Keeps the state behind a video player's on-screen controls and turns taps, holds and pinches
 * into calls on a VideoController. Commands go to the controller, and its changed signal comes
 * back through controllerChangedState, which copies the values into members and emits changed only
 * when something differs. Three timers hide the controls, tell single from double taps and clear
 * the skip display. Zoom runs apart from playback and has its own signals. Start and end calls
 * come in pairs, such as pointerDown with pointerUp and holdStart with holdEnd.
 */
#include "app/presentation/video/cinema_video_model.h"

#include "app/presentation/video/video_context.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/media/media_time.h"

#include <QAccessible>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// The clock is a function-local static, so all models share one time base that starts at the first
// reading. Only differences between readings matter. Without a thumbnail queue the hold still
// yields a callable that does nothing, so releasing needs no special case.
CinemaVideoModel::Hooks realCinemaHooks() {
    CinemaVideoModel::Hooks hooks;
    hooks.timers = [] { return std::make_unique<QtKitTimer>(); };
    hooks.now = [] {
        static const QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    };
    hooks.accessibleNavigation = [] { return QAccessible::isActive(); };
    hooks.holdThumbnails = []() -> std::function<void()> {
        if (Thumbnails* thumbnails = VideoContext::current().thumbnails)
            return thumbnails->hold();
        return [] {};
    };
    return hooks;
}

} // namespace

CinemaVideoModel::CinemaVideoModel(QObject* parent)
    : CinemaVideoModel(realCinemaHooks(), parent) {}

// m_hooks must be initialised before the timers, which are made from it. The timers and now hooks
// are called unchecked and have to be set, while accessibleNavigation and holdThumbnails may be
// empty.
CinemaVideoModel::CinemaVideoModel(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_hideTimer(m_hooks.timers())
    , m_tapTimer(m_hooks.timers())
    , m_skipTimer(m_hooks.timers()) {
    schedule();
}

// The connections are cut before the speed is restored, so the controller's signal cannot call
// back into a model being destroyed.
CinemaVideoModel::~CinemaVideoModel() {
    m_hideTimer->stop();
    m_tapTimer->stop();
    m_skipTimer->stop();
    releaseThumbnails();
    if (m_controller) {
        disconnect(m_listening);
        disconnect(m_seekListening);
        // A hold still in force gives the speed back; the player itself stays as it is.
        if (m_holdSpeed)
            m_controller->setSpeed(m_speedBeforeHold);
    }
}

void CinemaVideoModel::setController(VideoController* controller) {
    if (m_controller == controller)
        return;
    disconnect(m_listening);
    disconnect(m_seekListening);
    m_controller = controller;
    // Makes the next reading count as new whatever the cached values are, and keeps a
    // playing-to-paused difference between two controllers from looking like a pause.
    m_known = false;
    m_pendingSeek.reset();
    if (controller) {
        m_listening = connect(controller, &VideoController::changed, this, &CinemaVideoModel::controllerChangedState);
        m_seekListening = connect(controller, &VideoController::seekFinished, this, [this](qint64 ms) {
            // Only the newest target clears the wait. If skips to 20000 and then 30000 are sent,
            // the end of the first leaves 30000 pending, so a further skip still builds on it.
            if (m_pendingSeek == ms)
                m_pendingSeek.reset();
        });
    }
    emit controllerChanged();
    controllerChangedState();
}

void CinemaVideoModel::controllerChangedState() {
    VideoController* controller = m_controller;
    if (!controller) {
        releaseThumbnails();
        emit changed();
        return;
    }
    bool rebuild = false;
    // A latch: once playback has passed kStartedMs, seeking back does not unset it.
    if (!m_started && controller->position() > kStartedMs) {
        m_started = true;
        rebuild = true;
    }
    if (const QString subtitle = this->subtitle(); subtitle != m_subtitle) {
        m_subtitle = subtitle;
        rebuild = true;
    }
    const bool playing = controller->playing();
    const bool same = m_known && playing == m_playing && controller->buffering() == m_buffering &&
                      controller->volume() == m_volume && controller->looping() == m_looping &&
                      controller->speed() == m_speed;
    if (!same) {
        // Taken before the cached values are overwritten, as it compares the old playing state
        // with the new one. A pause from any source brings the controls back.
        const bool justPaused = m_known && m_playing && !playing;
        m_known = true;
        m_playing = playing;
        m_buffering = controller->buffering();
        m_volume = controller->volume();
        m_looping = controller->looping();
        m_speed = controller->speed();
        rebuild = true;
        if (justPaused)
            show();
        // Thumbnail work is held once per stretch of playing. The stored release guards against a
        // second hold, and a pause gives it back.
        if (playing && !m_thumbnailsRelease && m_hooks.holdThumbnails)
            m_thumbnailsRelease = m_hooks.holdThumbnails();
        else if (!playing)
            releaseThumbnails();
    }
    if (rebuild)
        emit changed();
}

// The member is emptied before the call, so a repeated or nested release does nothing.
void CinemaVideoModel::releaseThumbnails() {
    if (auto release = std::exchange(m_thumbnailsRelease, nullptr))
        release();
}

// During a hold this stays at the speed to be returned to, so the temporary 2.0 or 0.5 is not
// shown as the chosen speed.
double CinemaVideoModel::currentSpeed() const {
    return m_holdSpeed ? m_speedBeforeHold : m_speed;
}

QVariantMap CinemaVideoModel::skip() const {
    if (!m_skip)
        return {};
    return {{QStringLiteral("direction"), m_skip->direction},
            {QStringLiteral("seconds"), m_skip->seconds},
            {QStringLiteral("count"), m_skip->count},
            {QStringLiteral("x"), m_skip->origin.x()},
            {QStringLiteral("y"), m_skip->origin.y()}};
}

QString CinemaVideoModel::speedLabel(double speed) {
    // Whole speeds without decimals, the others in their shortest decimal form.
    return QString::number(speed, 'g', 6) + QStringLiteral("×");
}

QVariantList CinemaVideoModel::speedChoices() {
    return {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
}

QString CinemaVideoModel::timeText(double ms) {
    return mediaTime(std::chrono::milliseconds(qint64(ms)));
}

QString CinemaVideoModel::subtitle() const {
    if (!m_controller)
        return {};
    QStringList parts;
    const QSize size = m_controller->pictureSize();
    if (size.width() > 0)
        parts << QString::number(size.width()) + QStringLiteral("×") + QString::number(size.height());
    parts << timeText(m_controller->length());
    return parts.join(QStringLiteral("  ·  "));
}

// A 16 to 9 shape stands in until the controller reports a picture size with both sides above 0.
double CinemaVideoModel::pictureScale(double boxWidth, double boxHeight) const {
    QSizeF picture(16, 9);
    if (m_controller) {
        const QSize size = m_controller->pictureSize();
        if (size.width() > 0 && size.height() > 0)
            picture = size;
    }
    return parvolan::cinemaScale(picture, QSizeF(boxWidth, boxHeight));
}

double CinemaVideoModel::cinemaScale(double width, double height, double boxWidth, double boxHeight) {
    return parvolan::cinemaScale(QSizeF(width, height), QSizeF(boxWidth, boxHeight));
}

void CinemaVideoModel::show() {
    if (!m_visible) {
        m_visible = true;
        emit changed();
    }
    schedule();
}

// Each call starts the wait for hiding afresh, so any action that ends here keeps the controls up
// for another kHideMs.
void CinemaVideoModel::schedule() {
    m_hideTimer->start(kHideMs, [this] { hideDue(); });
}

// A refused hide does not start the timer again. pointerUp and holdEnd do so when their reason
// ends, and while assistive technology is active the controls stay until they are tapped away.
void CinemaVideoModel::hideDue() {
    if (!m_shown || !m_visible || m_pointers > 0 || m_holdSpeed)
        return;
    if (m_hooks.accessibleNavigation && m_hooks.accessibleNavigation())
        return;
    m_visible = false;
    m_speedsOpen = false;
    emit changed();
}

void CinemaVideoModel::pointerDown() {
    ++m_pointers;
    m_hideTimer->stop();
}

// An up without a matching down is ignored, so the count never drops below zero. Hiding is timed
// again only when the last pointer lifts.
void CinemaVideoModel::pointerUp() {
    if (m_pointers == 0)
        return;
    if (--m_pointers == 0)
        schedule();
}

// A tap in the middle toggles the controls at once, while one at the side waits kDoubleTapMs in
// case a second follows. With a width of 1000, x below 380 is left, above 620 is right, and the
// rest is the middle. While a skip is still displayed, each side tap skips at once: three quick
// taps on the right show 10 and then 20 seconds.
void CinemaVideoModel::tapUp(double x, double y, double width) {
    const int side = x < 0.38 * width ? -1 : x > 0.62 * width ? 1 : 0;
    const qint64 now = m_hooks.now();
    const QPointF point(x, y);
    const bool doubleTap = m_lastTapAt && now - *m_lastTapAt < kDoubleTapMs &&
                           std::hypot(point.x() - m_lastTapPoint.x(), point.y() - m_lastTapPoint.y()) <
                               kDoubleTapDistance;
    m_lastTapAt = now;
    m_lastTapPoint = point;
    // The single tap waiting to toggle the controls.
    const bool singlePending = m_singleTapPending;
    m_tapTimer->stop();
    m_singleTapPending = false;
    if (side != 0 && (doubleTap || m_skip)) {
        // The first tap of a double tap already toggled the controls: put them back.
        if (doubleTap && !singlePending && m_visible != m_visibleBeforeTap) {
            m_visible = m_visibleBeforeTap;
            if (m_visible)
                schedule();
            emit changed();
        }
        skipBy(side, point);
        return;
    }
    // Remembered before this tap toggles anything, so that a following double tap can restore it.
    m_visibleBeforeTap = m_visible;
    if (side == 0) {
        tap();
        return;
    }
    m_singleTapPending = true;
    m_tapTimer->start(kDoubleTapMs, [this] {
        m_singleTapPending = false;
        tap();
    });
}

void CinemaVideoModel::tap() {
    if (m_visible) {
        m_hideTimer->stop();
        m_visible = false;
        m_speedsOpen = false;
        emit changed();
    } else {
        show();
    }
}

void CinemaVideoModel::skipBy(int direction, QPointF origin) {
    VideoController* controller = m_controller;
    if (!controller || direction == 0)
        return;
    direction = direction < 0 ? -1 : 1;
    // The controller's position may lag behind a seek in progress, so quick skips add up from the
    // last target instead.
    const qint64 base = m_pendingSeek.value_or(controller->position());
    qint64 target = std::max<qint64>(0, base + direction * kSkipMs);
    // With an unknown length of 0 only the lower bound applies; otherwise the clamp would pull
    // every skip to the start.
    if (controller->length() > 0)
        target = std::min(target, controller->length());
    m_pendingSeek = target;
    controller->seek(target);
    // Skips the same way add to the total on display, while a change of direction starts again at
    // 10 seconds and count 1. The display counts taps, even where the target was cut off at either
    // end.
    if (m_skip && m_skip->direction == direction)
        m_skip = Skip{direction, m_skip->seconds + 10, m_skip->count + 1, origin};
    else
        m_skip = Skip{direction, 10, 1, origin};
    m_skipTimer->start(kSkipClearMs, [this] {
        m_skip.reset();
        emit changed();
    });
    if (m_visible)
        schedule();
    emit changed();
}

// The right half plays at 2.0 and the left at 0.5. A second start during a hold is refused,
// because it would save the temporary speed as the one to restore. A paused video plays for the
// length of the hold and is paused again by holdEnd.
void CinemaVideoModel::holdStart(double x, double width) {
    VideoController* controller = m_controller;
    if (!controller || !controller->initialised() || m_holdSpeed)
        return;
    m_holdSpeed = x >= width / 2 ? 2.0 : 0.5;
    m_speedBeforeHold = controller->speed();
    m_pausedBeforeHold = !controller->playing();
    controller->setSpeed(*m_holdSpeed);
    if (m_pausedBeforeHold)
        controller->play();
    emit changed();
}

void CinemaVideoModel::holdEnd() {
    if (!m_holdSpeed)
        return;
    if (VideoController* controller = m_controller) {
        controller->setSpeed(m_speedBeforeHold);
        if (m_pausedBeforeHold)
            controller->pause();
    }
    // Cleared even if the controller has gone, since hideDue refuses to hide for as long as this
    // is set.
    m_holdSpeed.reset();
    schedule();
    emit changed();
}

void CinemaVideoModel::toggle() {
    VideoController* controller = m_controller;
    if (!controller)
        return;
    if (controller->playing()) {
        // At the end of the video, playing starts over from 0.
        controller->pause();
    } else if (controller->atEnd()) {
        controller->seek(0);
        controller->play();
    } else {
        controller->play();
    }
    show();
}

void CinemaVideoModel::toggleLoop() {
    if (m_controller)
        m_controller->setLooping(!m_looping);
    show();
}

void CinemaVideoModel::toggleMute() {
    // No memory of an earlier volume: unmuting always gives full volume.
    if (m_controller)
        m_controller->setVolume(m_volume == 0 ? 1.0 : 0.0);
    show();
}

void CinemaVideoModel::openSpeeds() {
    m_speedsOpen = true;
    emit changed();
    show();
}

void CinemaVideoModel::closeSpeeds() {
    m_speedsOpen = false;
    emit changed();
}

void CinemaVideoModel::setSpeed(double speed) {
    if (m_controller)
        m_controller->setSpeed(speed);
    m_speedsOpen = false;
    emit changed();
    show();
}

// Ignored while the length is unknown. Otherwise the time is rounded and kept within the video:
// with a length of 60000, 61000.4 seeks to 60000.
void CinemaVideoModel::seekTo(double ms) {
    if (VideoController* controller = m_controller) {
        if (controller->length() > 0)
            controller->seek(std::clamp<qint64>(qint64(std::llround(ms)), 0, controller->length()));
    }
}

// One pointer is enough once the picture is zoomed, since it then pans.
bool CinemaVideoModel::pinchMayWin(int pointers) const {
    return pointers >= 2 || m_zoom.zoomed();
}

// zoomChanged follows every difference, but zoomedChanged is sent only when the picture passes
// between zoomed and not zoomed.
void CinemaVideoModel::setZoom(const CinemaZoom& zoom) {
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    emit zoomChanged();
    if (m_zoom.zoomed() != m_wasZoomed) {
        m_wasZoomed = m_zoom.zoomed();
        emit zoomedChanged(m_wasZoomed);
    }
}

// The zoom and focal point are frozen here, and each scaleUpdate works from them. Its scale is
// therefore measured from the start of the gesture, not from the previous step.
void CinemaVideoModel::scaleStart(QPointF focal) {
    m_zoomBackFrom = CinemaZoom();
    m_zoomAtStart = m_zoom;
    m_focalAtStart = focal;
}

void CinemaVideoModel::scaleUpdate(double scale, QPointF focal, int pointers, double width, double height) {
    // A single pointer may only move a picture that was already zoomed when the gesture began; the
    // margin above 1 absorbs rounding.
    if (pointers < 2 && m_zoomAtStart.scale <= 1.001)
        return;
    if (pointers >= 2 && !m_pinching) {
        m_pinching = true;
        emit zoomChanged();
    }
    setZoom(CinemaZoom::pinch(m_zoomAtStart, m_focalAtStart, scale, focal, QSizeF(width, height)));
}

void CinemaVideoModel::scaleEnd() {
    if (m_pinching) {
        m_pinching = false;
        emit zoomChanged();
    }
    // A picture left barely enlarged goes back: a scale of 1.05 returns, 1.2 stays. An identity
    // zoom has nothing to undo.
    if (m_zoom.scale < 1.08 && !m_zoom.isIdentity())
        resetZoom();
}

// The zoom itself does not change here. The listener of zoomBackStarted is expected to drive
// zoomBackStep from 0 to 1.
void CinemaVideoModel::resetZoom() {
    m_zoomBackFrom = m_zoom;
    emit zoomBackStarted();
}

// The last step sets the plain zoom outright, so no rounding remainder from the interpolation is
// left behind.
void CinemaVideoModel::zoomBackStep(double progress) {
    setZoom(progress >= 1.0 ? CinemaZoom() : CinemaZoom::lerp(m_zoomBackFrom, easeOutCubic(progress)));
}

} // namespace parvolan
