#pragma once

#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/video/cinema_zoom.h"
#include "app/presentation/video/video_controller.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What the cinema player's chrome shows and how it answers the hand: the controls that hide by
// themselves, taps and double-taps that skip, press-and-hold fast play, pinch zoom, the
// settings strip and the speed choices. It listens to a video controller and asks it to play,
// pause, seek, change speed, volume and looping; it never pauses or drops the controller on its
// own. The view draws; times come from the timers and the clock it is given, so tests move them.
class CinemaVideoModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VideoController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
    Q_PROPERTY(bool started READ started NOTIFY changed)
    Q_PROPERTY(bool speedsOpen READ speedsOpen NOTIFY changed)
    Q_PROPERTY(bool holding READ holding NOTIFY changed)
    Q_PROPERTY(double holdSpeed READ holdSpeed NOTIFY changed)
    // The speed the strip shows: during a hold, the one before it.
    Q_PROPERTY(double currentSpeed READ currentSpeed NOTIFY changed)
    // { direction, seconds, count, x, y } of the running skip, or empty.
    Q_PROPERTY(QVariantMap skip READ skip NOTIFY changed)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY zoomChanged)
    Q_PROPERTY(QPointF zoomOffset READ zoomOffset NOTIFY zoomChanged)
    Q_PROPERTY(bool zoomed READ zoomed NOTIFY zoomChanged)
    Q_PROPERTY(bool pinching READ pinching NOTIFY zoomChanged)
    // The top bar's second line: "1920×1080  ·  12:04", the size only once known.
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // Whether the view is on screen; a hide that comes due after it left does nothing.
    Q_PROPERTY(bool shown MEMBER m_shown)

public:
    static constexpr int kHideMs = 3000;
    static constexpr int kDoubleTapMs = 300;
    static constexpr double kDoubleTapDistance = 90;
    static constexpr int kSkipClearMs = 750;
    static constexpr qint64 kSkipMs = 10'000;
    static constexpr qint64 kStartedMs = 60;

    struct Hooks {
        // Each of the three timers (hide, single tap, skip clear) comes from here.
        std::function<std::unique_ptr<KitTimer>()> timers;
        // Monotonic milliseconds, for telling a double tap from two taps.
        std::function<qint64()> now;
        // Whether the platform asks for accessible navigation: the controls then never hide by themselves.
        std::function<bool()> accessibleNavigation;
        // Holds the thumbnail queue while the video plays; answers the release.
        std::function<std::function<void()>()> holdThumbnails;
    };

    explicit CinemaVideoModel(QObject* parent = nullptr);
    CinemaVideoModel(Hooks hooks, QObject* parent = nullptr);
    ~CinemaVideoModel() override;

    VideoController* controller() const { return m_controller; }
    void setController(VideoController* controller);

    bool controlsVisible() const { return m_visible; }
    bool started() const { return m_started; }
    bool speedsOpen() const { return m_speedsOpen; }
    bool holding() const { return m_holdSpeed.has_value(); }
    double holdSpeed() const { return m_holdSpeed.value_or(0); }
    double currentSpeed() const;
    QVariantMap skip() const;
    double zoomScale() const { return m_zoom.scale; }
    QPointF zoomOffset() const { return m_zoom.offset; }
    bool zoomed() const { return m_zoom.zoomed(); }
    bool pinching() const { return m_pinching; }
    const CinemaZoom& zoom() const { return m_zoom; }
    std::optional<qint64> pendingSeek() const { return m_pendingSeek; }

    // "1×", "2×", "0.5×", "1.25×".
    Q_INVOKABLE static QString speedLabel(double speed);
    Q_INVOKABLE static QVariantList speedChoices();
    QString subtitle() const;
    Q_INVOKABLE static QString timeText(double ms);
    // The fit of the picture in the player's box (see `cinemaScale`); 16×9 while the size is unknown.
    double pictureScale(double boxWidth, double boxHeight) const;
    Q_INVOKABLE static double cinemaScale(double width, double height, double boxWidth, double boxHeight);

    // A pointer went down on or up from the player: the controls never hide under a finger.
    Q_INVOKABLE void pointerDown();
    Q_INVOKABLE void pointerUp();
    // A tap ended at (x, y) in a player `width` wide.
    Q_INVOKABLE void tapUp(double x, double y, double width);
    // Skips 10 s back (-1) or forward (+1), flashing from `origin`.
    Q_INVOKABLE void skipBy(int direction, QPointF origin);
    Q_INVOKABLE void holdStart(double x, double width);
    Q_INVOKABLE void holdEnd();
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void toggleLoop();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void openSpeeds();
    Q_INVOKABLE void closeSpeeds();
    Q_INVOKABLE void setSpeed(double speed);
    // The seek bar let go at `ms`.
    Q_INVOKABLE void seekTo(double ms);
    // Shows the controls and restarts the hide timer.
    Q_INVOKABLE void show();

    // Whether a gesture of `pointers` fingers may zoom or pan: one finger only on a zoomed picture.
    Q_INVOKABLE bool pinchMayWin(int pointers) const;
    Q_INVOKABLE void scaleStart(QPointF focal);
    Q_INVOKABLE void scaleUpdate(double scale, QPointF focal, int pointers, double width, double height);
    Q_INVOKABLE void scaleEnd();
    // Starts the 280 ms way back to no zoom; the view steps it with `zoomBackStep`.
    Q_INVOKABLE void resetZoom();
    Q_INVOKABLE void zoomBackStep(double progress);

signals:
    void changed();
    void controllerChanged();
    void zoomChanged();
    // The picture became zoomed or stopped being zoomed (the viewer stops paging while it is).
    void zoomedChanged(bool zoomed);
    // The view runs the zoom-back animation from 0 to 1, calling `zoomBackStep`.
    void zoomBackStarted();

private:
    void controllerChangedState();
    void schedule();
    void hideDue();
    void tap();
    void setZoom(const CinemaZoom& zoom);
    void releaseThumbnails();

    struct Skip {
        int direction = 0;
        int seconds = 0;
        int count = 0;
        QPointF origin;
    };

    Hooks m_hooks;
    QPointer<VideoController> m_controller;
    QMetaObject::Connection m_listening;
    QMetaObject::Connection m_seekListening;
    std::unique_ptr<KitTimer> m_hideTimer;
    std::unique_ptr<KitTimer> m_tapTimer;
    std::unique_ptr<KitTimer> m_skipTimer;

    bool m_visible = true;
    bool m_visibleBeforeTap = true;
    int m_pointers = 0;
    bool m_shown = true;
    bool m_started = false;

    // The controller's flags at the last change, to tell a pause from a tick of the clock.
    bool m_known = false;
    QString m_subtitle;
    bool m_playing = false;
    bool m_buffering = false;
    double m_volume = 1.0;
    bool m_looping = false;
    double m_speed = 1.0;

    std::optional<qint64> m_lastTapAt;
    bool m_singleTapPending = false;
    QPointF m_lastTapPoint;
    std::optional<qint64> m_pendingSeek;
    std::optional<Skip> m_skip;

    std::optional<double> m_holdSpeed;
    double m_speedBeforeHold = 1.0;
    bool m_pausedBeforeHold = false;
    bool m_speedsOpen = false;

    CinemaZoom m_zoom;
    CinemaZoom m_zoomAtStart;
    QPointF m_focalAtStart;
    bool m_pinching = false;
    bool m_wasZoomed = false;
    CinemaZoom m_zoomBackFrom;

    std::function<void()> m_thumbnailsRelease;
};

} // namespace parvolan
