#pragma once

#include "app/services/cast/cast_local_player.h"
#include "app/services/cast/cast_target.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class CastService;
class CastMediaServer;
class VideoResume;

// The running cast: one session tied to the file being cast, to the local player of the viewer
// that started it (when there is one) and to the cast service. It polls the receiver, keeps the
// video's resume point, keeps the local player in step when picture and sound are split, and when
// the cast ends for any reason puts the local player back where the receiver stopped.
class CastPlayback : public QObject, public std::enable_shared_from_this<CastPlayback> {
    Q_OBJECT
public:
    struct Parts {
        QPointer<CastService> service;
        CastMediaServer* mediaServer = nullptr;
        VideoResume* resume = nullptr;
        QPointer<CastLocalPlayer> local;
        bool autoplay = true;
        QUrl mediaAddress;
        CastMode mode = CastMode::both;
        QString path;
        std::optional<QString> resumeKey;
        std::unique_ptr<CastSession> session;
        CastTarget target;
        Millis tickEvery{1'000};
        // Lets go of what the media address is served from (a connected device's stream).
        std::function<void()> releaseSource = {};
    };

    explicit CastPlayback(Parts parts);
    ~CastPlayback() override;

    // Follows the session and starts ticking.
    void begin();

    const CastTarget& target() const { return m_target; }
    CastMode mode() const { return m_mode; }
    const QString& path() const { return m_path; }
    const QUrl& mediaAddress() const { return m_mediaAddress; }
    CastSession& session() const { return *m_session; }
    CastLocalPlayer* local() const { return m_local; }
    bool isOver() const { return m_over; }
    bool wantPlaying() const { return m_wantPlaying; }
    double speed() const { return m_speed; }
    int ticks() const { return m_ticks; }

    CastStatus status() const { return m_session->status(); }
    Millis position() const { return m_session->position(); }
    // The receiver's length, else the local player's once it knows it.
    std::optional<Millis> length() const;
    // The file's name without its extension.
    QString title() const;

    // How many cast overlays show this cast now; the corner hides while any does.
    int overlays() const { return m_overlays; }
    void addOverlay(int delta);

    Task<void> play();
    Task<void> pause();
    void toggle();
    Task<void> seek(Millis position);
    void skip(Millis offset);
    Task<void> setMuted(bool muted);
    // Ends the cast; with `here` this device takes over where the receiver was.
    Task<void> stop(bool here = true);
    // A viewer opened on the file while it plays there hands its player over, so that it can take
    // over when the cast ends. Only in mode `both`, and only when no player is bound yet.
    void attach(CastLocalPlayer* player);
    // The viewer that owns the local player closes; the cast goes on without it.
    void dropLocal();

    // One tick, as the timer runs it; public for tests that step time by hand.
    void tick();

signals:
    void changed();
    void overlaysChanged();

private:
    void align();
    void setSpeed(double speed);
    void remember();
    void closedThere();
    // The viewer of the bound player closes: the service lets go of it, or ends a split cast.
    void followLocal();
    Task<void> finish(bool takeOverHere, bool stopThere);

    QPointer<CastService> m_service;
    CastMediaServer* m_mediaServer;
    VideoResume* m_resume;
    CastTarget m_target;
    std::unique_ptr<CastSession> m_session;
    CastMode m_mode;
    QString m_path;
    QUrl m_mediaAddress;
    std::optional<QString> m_resumeKey;
    QPointer<CastLocalPlayer> m_local;
    bool m_wantPlaying;
    QTimer m_tick;
    bool m_over = false;
    double m_speed = 1.0;
    int m_ticks = 0;
    int m_overlays = 0;
    std::function<void()> m_releaseSource;
    QMetaObject::Connection m_localClosing;
};

} // namespace parvolan
