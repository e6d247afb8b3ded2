#include "app/services/playback/music_follows_files.h"

#include "app/core/async/detached.h"
#include "app/core/fs/paths.h"
#include "app/services/playback/music_player.h"

#include <QList>
#include <QPair>

namespace parvolan {

namespace {

const QString kFollowTag = QStringLiteral("MusicFollowsFiles");

struct SongMoves {
    QList<QPair<QString, QString>> renamed;
    QStringList removed;
};

// The songs of the player that `change` touched: the item itself, or anything inside a folder.
// The song playing comes last, so that the queue is whole before the player moves on from it.
SongMoves songsTouched(const MusicPlayer& player, const LocalFilesService::LocalChange& change) {
    SongMoves moves;
    if (!change.gone)
        return moves;
    const QString& gone = *change.gone;
    QStringList songs = player.queue();
    const QString playing = player.currentPathText();
    songs.removeAll(playing);
    if (!playing.isEmpty())
        songs.append(playing);
    for (const QString& song : std::as_const(songs)) {
        if (song != gone && !paths::isWithin(song, gone, paths::Root::excluded))
            continue;
        if (change.now)
            moves.renamed.append({song, *change.now + song.mid(gone.size())});
        else
            moves.removed.append(song);
    }
    return moves;
}

Task<void> carryOut(QPointer<MusicPlayer> player, SongMoves moves) {
    for (const auto& [from, to] : std::as_const(moves.renamed)) {
        if (!player)
            co_return;
        co_await player->fileRenamed(from, to);
    }
    for (const QString& song : std::as_const(moves.removed)) {
        if (!player)
            co_return;
        co_await player->fileRemoved(song, true);
    }
}

} // namespace

MusicFollowsFiles::MusicFollowsFiles(MusicPlayer& player) {
    QPointer<MusicPlayer> target = &player;
    m_watch = LocalFilesService::watchLocalChanges([target](const LocalFilesService::LocalChange& change) {
        // A change may be made off the interface thread; the player is followed on its own.
        if (target)
            QMetaObject::invokeMethod(target.data(), [target, change] { follow(target, change); });
    });
}

MusicFollowsFiles::~MusicFollowsFiles() = default;

void MusicFollowsFiles::follow(QPointer<MusicPlayer> player, const LocalFilesService::LocalChange& change) {
    if (!player)
        return;
    SongMoves moves = songsTouched(*player, change);
    if (moves.renamed.isEmpty() && moves.removed.isEmpty())
        return;
    startDetached(carryOut(player, std::move(moves)), kFollowTag);
}

} // namespace parvolan
