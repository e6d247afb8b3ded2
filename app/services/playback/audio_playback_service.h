#pragma once

#include "app/core/async/task.h"
#include "app/services/playback/media_player.h"
#include "app/services/playback/speaker_turns.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class PeerStreams;

// How a path that names a connected device's file is played: its loopback address, and a hold
// that keeps the stream open (the returned function lets go).
struct RemoteStreamLookup {
    std::function<std::optional<QUrl>(const QString& path)> uriFor;
    std::function<std::function<void()>(const QString& path)> hold;

    // Nothing is remote.
    static RemoteStreamLookup none();
    // The opened remote files of this run.
    static RemoteStreamLookup over(PeerStreams& streams);
};

// The one player of music in the program: opens a track (a local file, or a connected device's
// file through the stream proxy), holds its player, and keeps overlapping requests in order so
// that only the newest open installs a player. A local file inside the program's own temporary,
// cache or support folders is played from a private copy, so it may be moved, replaced or
// deleted while it plays. Interface thread only; dropping the service while an open runs is safe.
class AudioPlaybackService : public QObject {
    Q_OBJECT
public:
    struct Options {
        MediaPlayerFactory makePlayer;
        RemoteStreamLookup remote = RemoteStreamLookup::none();
        // Files under these folders play from a copy (checked in order; empty entries are skipped).
        QStringList copyFrom;
        // Where copies go, one "track-" folder each; leftovers of an earlier run are swept at the first open.
        QString copies;
    };

    AudioPlaybackService(Options options, SpeakerTurns& speaker, QObject* parent = nullptr);
    ~AudioPlaybackService() override;

    // The folders of this user's program: the system's and the program's temporary folders,
    // its cache and support folders; copies under the cache folder's "audio-playback".
    static Options defaultFolders(Options options);

    // Opens `path` and, with `autoplay` and no video having taken the speaker meanwhile,
    // plays it. Fails when the medium cannot be played; an open overtaken by a newer open or
    // a stop ends quietly. Opening the track that is open already does nothing.
    Task<void> open(QString path, bool autoplay = true);
    // Stops and forgets the track (and its copy).
    Task<void> stop();
    // The file `from` is now at `to`: a local track played in place goes on from the new path
    // at the same place; any other track only follows the name.
    Task<void> renamed(QString from, QString to);

    // Media viewers that show a track or a video count themselves while open; the mini player
    // hides while any is open.
    void enterViewer();
    void leaveViewer();
    int viewers() const;

    // The player of the open track, also while it initialises; null without one.
    std::shared_ptr<MediaPlayer> controller() const;
    // The path asked for (follows renames), and the file the player reads (a copy, or the same).
    std::optional<QString> requestedPath() const;
    std::optional<QString> playingPath() const;
    bool loading() const;
    SpeakerTurns& speaker() const;
    // Whether `path` names a connected device's file, played from its stream: no file lies there.
    bool isStream(const QString& path) const;

    struct State;

signals:
    // After every visible change, raised from the event loop (never inside the call that made it).
    void changed();

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
