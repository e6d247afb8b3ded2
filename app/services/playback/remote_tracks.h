#pragma once

#include "app/core/async/task.h"
#include "app/services/transfers/peer_streams.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace parvolan {

class MusicPlayer;

// Songs of a connected device in the music player: each is opened as a stream of the run's
// streams (nothing is copied first), the player gets the streams as its queue, and a song's
// stream stays open for as long as the player's queue holds it. The player closing, or a new
// queue without it, lets it go. Interface thread only.
class RemoteTracks : public QObject {
    Q_OBJECT
public:
    RemoteTracks(PeerStreams& streams, MusicPlayer& player, QObject* parent = nullptr);
    ~RemoteTracks() override;
    RemoteTracks(const RemoteTracks&) = delete;
    RemoteTracks& operator=(const RemoteTracks&) = delete;

    // Plays `songs[first]` with all of `songs`, in order, as the queue. Fails as the stream of the
    // first song fails to open (a closed connection, a name no file can have) or as the player
    // fails to play it; another song whose stream cannot open is left out of the queue. A newer
    // call made while this one opens its streams wins, and this one ends quietly.
    Task<void> play(RemoteStreamDevice device, QList<RemoteStreamEntry> songs, qsizetype first);

    // How many streams the player's queue holds open now.
    qsizetype held() const { return m_held.size(); }

private:
    // Lets go of every held stream the player's queue no longer names.
    void prune();

    PeerStreams& m_streams;
    QPointer<MusicPlayer> m_player;
    QHash<QString, PeerStream> m_held;
    int m_ticket = 0;
    // The streams of a queue being handed to the player are kept until it has taken them.
    int m_handing = 0;
    std::shared_ptr<RemoteTracks*> m_alive;
};

} // namespace parvolan
