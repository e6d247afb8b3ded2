#pragma once

#include "app/core/async/task.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/video/video_controller.h"
#include "app/presentation/video/video_preloads.h"
#include "app/services/playback/handed_song.h"
#include "app/services/playback/playback_intent.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class AudioPlaybackService;
class CastLocalPlayer;
class VelkVideoPip;
class VideoResume;

// The live video page of the viewer: it gets a player for its file (back from the floating
// video, from the viewer's preloads, or new), puts it where the user stopped last time, plays
// it, and when the page goes keeps its place and hands the player on: to the floating video
// when the viewer closed while it played, to the preloads for a return, or away.
class VelkMediaPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The key the player's surface keeps, so the floating video can hand the same picture back.
    Q_PROPERTY(QString playerKey MEMBER m_playerKey NOTIFY pathChanged)
    Q_PROPERTY(parvolan::VideoPreloads* preloads MEMBER m_preloads NOTIFY pathChanged)
    Q_PROPERTY(parvolan::VideoController* controller READ controller NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Whether the player came back from the floating video (it plays on where it was).
    Q_PROPERTY(bool fromPip READ fromPip NOTIFY changed)
    // The place the resume note shows, in ms, or -1 while no note shows.
    Q_PROPERTY(double resumedAt READ resumedAtMs NOTIFY changed)
    Q_PROPERTY(QString resumedText READ resumedText NOTIFY changed)
    // The key the file's place is kept under; empty until known, or when it has none.
    Q_PROPERTY(QString resumeKey READ resumeKeyText NOTIFY changed)
    // Where and how another device's playback carries on here ({ positionMs, speed, autoplay },
    // already checked); empty for a file opened here. Set with the path.
    Q_PROPERTY(QVariantMap playback READ playbackMap WRITE setPlayback NOTIFY pathChanged)
    // The page's player as a cast steers it (a CastLocalPlayer), made beside the page: a cast
    // of this file that runs when the video opens takes it, so it can take over at the end.
    Q_PROPERTY(QObject* castPlayer READ castPlayer WRITE setCastPlayer NOTIFY pathChanged)

public:
    static constexpr int kNoteMs = 6000;
    // How long a handed-over playback may take to really run, and how often it is looked at.
    // The same wait and words as a handed-over song's.
    static constexpr int kStartWaitMs = int(HandedSong::kStartWait.count());
    static constexpr int kStartPollMs = int(HandedSong::kStartPoll.count());
    static inline const QString kStartError = HandedSong::kStartError;
    static inline const QString kStartTimedOut = HandedSong::kStartTimedOut;
    static inline const QString kCannotPlay =
        QStringLiteral("This file or codec cannot be played here. Try another compatible app.");

    struct Hooks {
        VideoResume* resume = nullptr;
        VelkVideoPip* pip = nullptr;
        std::function<VideoController*(const QString& path)> makePlayer;
        // The resume key of a path: its stream's key, else the local file's; none when its size cannot be read.
        std::function<Task<std::optional<QString>>(QString path)> keyFor;
        // Whether the path is a stream from a connected device (never handed to the floating video).
        std::function<bool(const QString& path)> isStream;
        // Holds the path's loopback stream while the page lives; answers the release.
        std::function<std::function<void()>(const QString& path)> holdStream;
        std::function<std::unique_ptr<KitTimer>()> timers;
        // Asked before a video opened here plays: whether a running cast plays the file, which
        // is then not started here; the page's cast player is offered to that cast.
        std::function<bool(const QString& path, CastLocalPlayer* player)> joinCast;
        // Counts the media viewers open, so the mini player keeps out of their way.
        AudioPlaybackService* viewers = nullptr;
    };

    explicit VelkMediaPage(QObject* parent = nullptr);
    VelkMediaPage(Hooks hooks, QObject* parent = nullptr);
    ~VelkMediaPage() override;

    const QString& path() const { return m_path; }
    // Set once, by the page that shows it: the page starts opening its player.
    void setPath(const QString& path);
    VideoController* controller() const { return m_controller; }
    bool ready() const { return m_ready; }
    QString error() const { return m_error; }
    bool fromPip() const { return m_fromPip; }
    qint64 resumedAt() const { return m_resumedAt; }
    double resumedAtMs() const { return double(m_resumedAt); }
    QString resumedText() const;
    QString resumeKeyText() const { return m_resumeKey.value_or(QString()); }
    QVariantMap playbackMap() const;
    void setPlayback(const QVariantMap& playback);
    QObject* castPlayer() const;
    void setCastPlayer(QObject* player);

    // The viewer closes: a playing local video goes on in the floating video, growing out of
    // `from`; answers whether it did.
    Q_INVOKABLE bool handOff(QRectF from);
    // The resume note's "Start over": back to the start, and the place is forgotten.
    Q_INVOKABLE void startOver();
    // The program left the foreground: a ready video pauses.
    Q_INVOKABLE void pauseForBackground();

signals:
    void changed();
    void pathChanged();
    // A handed-over playback runs (or, without autoplay, waits where it was handed); or it
    // could not, with the reason the sending device hears.
    void started();
    void startFailed(const QString& error);

private:
    struct Opening;
    void open();
    void playerSettled();
    void proceed();
    void showResumed(qint64 at);
    // The codec message on the page; a handed-over playback's sender hears `reason` (the
    // player's own error when empty).
    void fail(const QString& reason = {});
    void tellStarted();
    // Puts the player where the handed-over playback says and watches it start.
    void carryOn(VideoController& controller);
    void watchStart(qint64 from, int waited);

    Hooks m_hooks;
    QString m_path;
    QString m_playerKey;
    QPointer<VideoPreloads> m_preloads;
    QPointer<VideoController> m_controller;
    bool m_owned = false;
    bool m_ready = false;
    bool m_fromPip = false;
    bool m_handedOff = false;
    QString m_error;
    bool m_keyKnown = false;
    std::optional<QString> m_resumeKey;
    qint64 m_resumedAt = -1;
    std::function<void()> m_streamRelease;
    std::unique_ptr<KitTimer> m_noteTimer;
    std::optional<PlaybackIntent> m_intent;
    QPointer<CastLocalPlayer> m_castPlayer;
    // Counted among the open media viewers (from opening until the page goes).
    bool m_countedViewer = false;
    std::unique_ptr<KitTimer> m_startTimer;
    // The sender of a handed-over playback was told how it went (once).
    bool m_startTold = false;
    // Shared with the key lookup that runs in a worker, which may end after the page.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
