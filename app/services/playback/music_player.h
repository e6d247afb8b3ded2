#pragma once

#include "app/services/media/audio_details.h"
#include "app/services/media/playback_clock.h"
#include "app/services/playback/audio_playback_service.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRectF>
#include <QStringList>

#include <memory>
#include <optional>

namespace parvolan {

class AudioWaveforms;

// The program's one music player: a queue of tracks (usually a folder's songs in order) played
// through the playback service, with the position, state and texts the mini player and the full
// player show. It keeps playing after the page that started it closes, moves on at the end of a
// track, and follows renames and deletions of queued files. Interface thread only.
class MusicPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString currentPath READ currentPathText NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString details READ details NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(double position READ positionMs NOTIFY positionChanged)
    Q_PROPERTY(double duration READ durationMs NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    Q_PROPERTY(bool looping READ looping NOTIFY changed)
    Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY changed)
    Q_PROPERTY(int viewers READ viewers NOTIFY changed)
    Q_PROPERTY(QStringList queue READ queue NOTIFY changed)
    Q_PROPERTY(QVariantList waveform READ waveformList NOTIFY waveformChanged)
    Q_PROPERTY(QRectF miniRect READ miniRect WRITE setMiniRect NOTIFY miniRectChanged)

public:
    using Duration = std::chrono::microseconds;
    static const QString kOpenFailed;
    static const QString kPlayerFailed;
    static const QList<double> kSpeeds;

    MusicPlayer(AudioPlaybackService& service, AudioDetailsLoader& details, AudioWaveforms* waveforms = nullptr,
                PlaybackClock::TimeSource now = {}, QObject* parent = nullptr);
    ~MusicPlayer() override;

    // Plays `path` with `list` as the queue (a queue of `path` alone when the list lacks it).
    Q_INVOKABLE void start(const QString& path, const QStringList& list);
    // The same; without `autoplay` the track opens paused.
    Task<void> startTask(QString path, QStringList list, bool autoplay = true);
    // A media viewer let go of its track: a paused one closes; one playing or loading stays.
    Q_INVOKABLE void leave();

    Task<void> play(QString path, bool autoplay = true);
    Task<void> next(bool tapped = true);
    Task<void> previous(bool restart = true);
    Task<void> close();
    Task<void> fileRenamed(QString from, QString to);
    Task<void> fileRemoved(QString path, bool advance = true);
    void seek(Duration to);

    // The same, for the buttons: started without waiting, failures logged.
    Q_INVOKABLE void playNext() ;
    Q_INVOKABLE void playPrevious(bool restart = true);
    Q_INVOKABLE void closePlayer();
    Q_INVOKABLE void seekMs(double ms) { seek(std::chrono::milliseconds(qint64(ms))); }
    Q_INVOKABLE void skip(double seconds);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void toggleRepeat();
    Q_INVOKABLE void cycleSpeed();
    Q_INVOKABLE void removed(const QString& path) ;
    Q_INVOKABLE void renamed(const QString& from, const QString& to);
    // The position to draw now, extrapolated between the player's reports.
    Q_INVOKABLE double clockPosition() const;
    // The details of the current track, as far as they are known.
    std::optional<AudioDetails> info();

    std::shared_ptr<MediaPlayer> controller() const;
    bool hasTrack() const;
    bool loading() const;
    bool ready() const { return controller() != nullptr; }
    std::optional<QString> currentPath() const;
    QString currentPathText() const { return currentPath().value_or(QString()); }
    QString title() const;
    QString subtitle() const;
    QString details() const;
    std::optional<QString> error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool playing() const { return m_playing; }
    Duration position() const { return m_position; }
    double positionMs() const { return double(m_position.count()) / 1000.0; }
    Duration duration() const;
    double durationMs() const { return double(duration().count()) / 1000.0; }
    bool hasNext() const;
    bool hasPrevious() const;
    double speed() const;
    bool looping() const;
    bool buffering() const;
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    int viewers() const { return m_service.viewers(); }
    const QStringList& queue() const { return m_queue; }
    QVariantList waveformList() const;
    QRectF miniRect() const { return m_miniRect; }
    void setMiniRect(const QRectF& rect);
    const PlaybackClock& clock() const { return m_clock; }

    // The texts of a speed: "1×", "1.25×".
    Q_INVOKABLE static QString speedText(double speed);

signals:
    void changed();
    void playingChanged();
    void positionChanged();
    void waveformChanged();
    void miniRectChanged();

private:
    struct Snapshot {
        Duration duration{0};
        bool looping = false;
        bool buffering = false;
        bool error = false;
        double volume = 1.0;
        double speed = 1.0;
        bool operator==(const Snapshot&) const = default;
    };

    void serviceChanged();
    void valueChanged();
    int indexOfCurrent() const;
    bool willPlay() const;
    void notify();
    void fetchInfo(const QString& path);
    void fetchWaveform(const QString& path);
    void fetchFallback(const QString& path);

    AudioPlaybackService& m_service;
    AudioDetailsLoader& m_detailsLoader;
    AudioWaveforms* m_waveforms;
    PlaybackClock m_clock;
    Duration m_position{0};
    bool m_playing = false;
    std::optional<Duration> m_seekTarget;
    PlaybackClock::TimeSource m_now;
    Duration m_seekAt{0};
    std::shared_ptr<MediaPlayer> m_attached;
    QMetaObject::Connection m_attachedConnection;
    std::optional<QString> m_pending;
    bool m_loading = false;
    int m_openGeneration = 0;
    bool m_autoplay = true;
    int m_speakerMark = 0;
    QStringList m_queue;
    bool m_advancing = false;
    bool m_expanded = false;
    std::optional<QString> m_error;
    std::optional<Snapshot> m_snapshot;
    QString m_infoPath;
    std::optional<AudioDetails> m_infoValue;
    QString m_detailsFallbackPath;
    QString m_detailsFallback;
    QString m_wavePath;
    QList<double> m_wave;
    QRectF m_miniRect;
    // Completions of this player's work check it before they touch the player.
    std::shared_ptr<MusicPlayer*> m_alive;
};

} // namespace parvolan
