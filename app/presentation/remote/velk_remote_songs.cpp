/*
 * Chooses the songs to play around a picked one and hands them to the music player as stream
 * entries. The choice depends only on what the page passes in; playing then finds where the picked
 * song stands in the queue and runs the player's task detached.
 */
#include "app/presentation/remote/velk_remote_songs.h"

#include "app/core/async/detached.h"
#include "app/core/fs/paths.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/remote/velk_remote_opening.h"
#include "app/services/files/file_kinds.h"
#include "app/services/playback/remote_tracks.h"
#include "app/services/remote_files/remote_error_text.h"

#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {

bool listsPath(const QList<RemoteEntry>& entries, const QString& path) {
    return std::any_of(entries.begin(), entries.end(), [&](const RemoteEntry& e) { return e.path == path; });
}

} // namespace

QList<RemoteEntry> VelkRemoteSongs::queueOf(const RemoteEntry& entry, const QStringList& chosen,
                                            const QList<RemoteEntry>& chosenEntries, const RemoteShown& shown) {
    QList<RemoteEntry> around;
    // A selection counts only when it holds several paths and the picked song is one of them.
    if (chosen.size() > 1 && chosen.contains(entry.path)) {
        around = chosenEntries;
    } else {
        // Files come first, so a song listed in both sections takes its queue from the files.
        for (const QList<RemoteEntry>* section : {&shown.files, &shown.recent}) {
            if (listsPath(*section, entry.path)) {
                around = *section;
                break;
            }
        }
    }
    QList<RemoteEntry> songs;
    for (const RemoteEntry& song : std::as_const(around)) {
        if (!song.directory && FileKinds::kind(song.path) == FileKind::audio)
            songs.append(song);
    }
    // Keeps the picked entry in the queue and the queue from being empty, whatever the filter left
    // out.
    if (!listsPath(songs, entry.path))
        songs = {entry};
    return songs;
}

void VelkRemoteSongs::play(const RemotePeerFiles& files, const RemoteEntry& entry, const QList<RemoteEntry>& queue) {
    RemoteTracks* tracks = RemoteContext::current().remoteTracks;
    if (!tracks)
        return;
    QList<RemoteStreamEntry> songs;
    qsizetype first = 0;
    for (const RemoteEntry& song : queue) {
        // Read before the append, so it is the song's own index: 2 for the third song.
        if (song.path == entry.path)
            first = songs.size();
        songs.append({.path = song.path, .name = paths::lastStep(song.path), .size = song.size});
    }
    auto playing = [](QPointer<VelkRemoteSongs> self, Task<void> play) -> Task<void> {
        try {
            co_await std::move(play);
        } catch (...) {
            // The page's going silences only the toast; the task itself runs on.
            if (self)
                VelkToasts::showInRun(remoteErrorText(std::current_exception()), VelkToasts::Tone::Danger);
        }
    };
    Task<void> play = tracks->play(files.streamDevice(), std::move(songs), first);
    startDetached(playing(QPointer<VelkRemoteSongs>(this), std::move(play)), QStringLiteral("VelkRemoteSongs"));
}

} // namespace parvolan
