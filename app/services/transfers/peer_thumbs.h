#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What the remote thumbnail cache needs of a connected device: who it is, and how to ask it
// for one file's picture (none for no picture or any failure; never throws).
struct RemoteThumbSource {
    QString peerId;      // the device id it announced at pairing; may be empty
    QString fingerprint; // its certificate's, used when it has no id
    std::function<Task<std::optional<QByteArray>>(QString path)> fetch;

    QString deviceKey() const { return peerId.isEmpty() ? fingerprint : peerId; }
};

// One file of a device's listing, as far as its picture goes.
struct RemoteThumbEntry {
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0; // milliseconds since 1970 UTC
};

// Pictures of a connected device's files, kept in memory (48 MiB, least recently used first)
// and in a private cache folder, so scrolling back or a later run does not ask the device again.
// One fetch per file at a time, at most four per device, the newest request first, none for a
// file nobody shows any more; a file without a picture is not asked for again for 45 seconds.
// Interface thread only.
class PeerThumbs {
public:
    // The cache folder, made on demand; throws when it cannot be. Runs in a worker.
    using FolderProvider = std::function<QString()>;
    using Clock = std::function<qint64()>; // milliseconds

    struct Limits {
        qint64 memoryBytes = 48LL * 1024 * 1024;
        qint64 trimAbove = 200LL * 1024 * 1024;
        qint64 trimTo = 160LL * 1024 * 1024;
        // A long run trims again after this many bytes were stored.
        qint64 retrimAfter = 40LL * 1024 * 1024;
        qint64 missMs = 45'000;
        int perDevice = 4;
    };

    PeerThumbs(FolderProvider folder, Clock clock);
    PeerThumbs(FolderProvider folder, Clock clock, Limits limits);
    ~PeerThumbs();
    PeerThumbs(const PeerThumbs&) = delete;
    PeerThumbs& operator=(const PeerThumbs&) = delete;


    static QString keyFor(const RemoteThumbSource& source, const RemoteThumbEntry& entry);

    // Outer none: nothing known. Inner none: the device has no picture for it (recently).
    std::optional<std::optional<QByteArray>> peek(const RemoteThumbSource& source, const RemoteThumbEntry& entry);
    // `stillWanted` (none: always) tells whether the asker still shows the file; a fetch still
    // queued once every asker of its file let go is not sent, and answers none.
    Task<std::optional<QByteArray>> get(RemoteThumbSource source, RemoteThumbEntry entry,
                                        std::function<bool()> stillWanted = {});
    void clearMemory();
    void forgetMisses();

    qint64 memoryBytes() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
