#pragma once

#include "app/services/remote_files/remote_peer_files.h"
#include "app/services/remote_files/remote_search.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace parvolan {

// Plays a device's songs in the music player from their streams, with a queue in the order its
// folder page shows them.
class VelkRemoteSongs : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The queue a song `entry` starts: the songs among `chosen` (paths; `chosenEntries` those
    // the page knows) when several are chosen with it, else the songs of its section of
    // `shown`; the song alone when it is none of them. Only songs that open safely are queued.
    static QList<RemoteEntry> queueOf(const RemoteEntry& entry, const QStringList& chosen,
                                      const QList<RemoteEntry>& chosenEntries, const RemoteShown& shown);

    // Plays `queue` from `entry` on, from the device of `files`; a failure is shown as a toast.
    void play(const RemotePeerFiles& files, const RemoteEntry& entry, const QList<RemoteEntry>& queue);
};

} // namespace parvolan
