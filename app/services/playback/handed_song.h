#pragma once

#include "app/core/async/deadline.h"
#include "app/services/playback/playback_intent.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace parvolan {

class MusicPlayer;

// A song another device handed over with its playback, carried on in the music player: it
// plays with the song alone as the queue, from the handed place at the handed speed, playing or
// paused as the intent says. The sender hears once: `started` when it really runs (at once when
// it is to wait paused), or `failed` with the reason, after at most kStartWait. A song that
// another open replaced before it played is `superseded` too, so that what shows it can go.
class HandedSong : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStartWait{8000};
    static constexpr std::chrono::milliseconds kStartPoll{100};
    static inline const QString kStartError = QStringLiteral("Playback could not start");
    static inline const QString kStartTimedOut = QStringLiteral("Receiving device did not start playback");
    static inline const QString kClosedFirst = QStringLiteral("Closed before playback started");

    explicit HandedSong(MusicPlayer& music, DeadlineTimers timers = {}, QObject* parent = nullptr);
    ~HandedSong() override;

    // Starts once; later calls change nothing.
    void start(const QString& path, const PlaybackIntent& intent);

signals:
    void started();
    void failed(const QString& error);
    void superseded();

private:
    static Task<void> open(QPointer<HandedSong> self, QPointer<MusicPlayer> music, QString path, PlaybackIntent intent);
    void carryOn(const PlaybackIntent& intent);
    void watch(std::chrono::microseconds from, std::chrono::milliseconds waited);
    void tell(const std::optional<QString>& error);
    void tellReplaced();

    QPointer<MusicPlayer> m_music;
    DeadlineTimers m_timers;
    std::unique_ptr<DeadlineTimer> m_timer;
    QString m_path;
    bool m_begun = false;
    bool m_told = false;
};

} // namespace parvolan
