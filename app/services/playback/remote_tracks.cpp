/*
 * Opens a stream for each song of a connected device, gives their paths to the music player as its
 * queue, and releases them once the player no longer names them. play() gathers the streams in a
 * local list and moves them into m_held only when the queue is complete and still wanted; from
 * then on prune(), run at each change of the player, decides when they go. This object may be
 * destroyed during a co_await, so play() reaches its members afterwards through the alive pointer.
 */
#include "app/services/playback/remote_tracks.h"

#include "app/core/log/logging_service.h"
#include "app/services/playback/music_player.h"

namespace parvolan {

namespace {

const QString kRemoteTracksTag = QStringLiteral("RemoteTracks");

void releaseOpened(QList<PeerStream>& streams) {
    for (const PeerStream& stream : std::as_const(streams))
        stream.release();
    streams.clear();
}

} // namespace

RemoteTracks::RemoteTracks(PeerStreams& streams, MusicPlayer& player, QObject* parent)
    : QObject(parent)
    , m_streams(streams)
    , m_player(&player)
    , m_alive(std::make_shared<RemoteTracks*>(this)) {
    connect(&player, &MusicPlayer::changed, this, &RemoteTracks::prune);
}

RemoteTracks::~RemoteTracks() {
    *m_alive = nullptr;
    for (const PeerStream& stream : std::as_const(m_held))
        stream.release();
}

Task<void> RemoteTracks::play(RemoteStreamDevice device, QList<RemoteStreamEntry> songs, qsizetype first) {
    if (first < 0 || first >= songs.size())
        co_return;
    const std::weak_ptr<RemoteTracks*> alive = m_alive;
    // With two calls under way the first holds ticket 1 and the second 2. When the first has
    // opened its streams it finds 2 in m_ticket and releases them instead of replacing the newer
    // queue.
    const int ticket = ++m_ticket;
    QList<PeerStream> opened;
    QStringList queue;
    QString firstPath;
    for (qsizetype i = 0; i < songs.size(); ++i) {
        const auto self = alive.lock();
        // Both tests are needed: a suspended call keeps its own shared pointer, so the lock can
        // succeed after the destructor has run, and only the cleared pointer inside then tells.
        if (!self || !*self) {
            releaseOpened(opened);
            co_return;
        }
        Task<PeerStream> opening = (*self)->m_streams.open(device, songs.at(i));
        std::exception_ptr failure;
        try {
            const PeerStream stream = co_await std::move(opening);
            opened.append(stream);
            queue.append(stream.path());
            // Kept as a path because skipped songs shift the places in the queue: with songs A, B,
            // C and first = 2, a failing B gives the queue A, C, where C is at 1.
            if (i == first)
                firstPath = stream.path();
        } catch (const std::exception& e) {
            if (i != first)
                LoggingService::warning(QStringLiteral("A song was left out of the queue"), kRemoteTracksTag, e);
            failure = std::current_exception();
        }
        if (failure && i == first) {
            releaseOpened(opened);
            std::rethrow_exception(failure);
        }
    }
    const auto self = alive.lock();
    if (!self || !*self || !(*self)->m_player || ticket != (*self)->m_ticket) {
        releaseOpened(opened);
        co_return;
    }
    RemoteTracks& me = **self;
    // Held before the player takes the queue, so that the queue's change keeps them.
    for (const PeerStream& stream : std::as_const(opened)) {
        // insert() would overwrite the entry for a path already held, and its stream could then no
        // longer be released from here.
        if (const auto old = me.m_held.constFind(stream.path()); old != me.m_held.constEnd())
            old->release();
        me.m_held.insert(stream.path(), stream);
    }
    Task<void> starting = me.m_player->startTask(firstPath, queue);
    co_await std::move(starting);
    if (const auto still = alive.lock(); still && *still)
        (*still)->prune();
}

void RemoteTracks::prune() {
    const std::optional<QString> current = m_player ? m_player->currentPath() : std::nullopt;
    const QStringList queue = m_player ? m_player->queue() : QStringList();
    for (auto at = m_held.begin(); at != m_held.end();) {
        // Without a current track nothing is kept, even if the queue still lists paths, so closing
        // the player lets go of all streams.
        const bool kept = current && (at.key() == *current || queue.contains(at.key()));
        if (kept) {
            ++at;
            continue;
        }
        at.value().release();
        at = m_held.erase(at);
    }
}

} // namespace parvolan
