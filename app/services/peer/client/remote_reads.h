#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/client/remote_files.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// Every file of the other device's shared tree.
Task<QList<RemoteEntry>> remoteIndex(std::shared_ptr<SecurePeerClient> client);
// The other device's files whose names match `query`; nothing is asked for a blank query or of a
// device that does not search.
Task<RemoteSearchResults> remoteSearch(std::shared_ptr<SecurePeerClient> client, QString query);
Task<RemoteFolderMetrics> remoteFolderMetrics(std::shared_ptr<SecurePeerClient> client, QString path);

// A picture is never taken larger than this.
inline constexpr qint64 kRemoteThumbnailLimit = 2 * 1024 * 1024;
// The picture of one of the other device's files, or none when it has none, sends more than
// the limit, or anything fails. Never throws.
Task<std::optional<QByteArray>> remoteThumbnail(std::shared_ptr<SecurePeerClient> client, QString path);

// How far a range read runs ahead of its reader: past this many bytes taken from the device and
// not yet handed on, the socket to the device is no longer read, so a slow reader slows the
// device down instead of this computer holding the rest of the file in memory.
inline constexpr qint64 kRemoteRangeWindow = 1024 * 1024;

// One byte range of the other device's file as it arrives.
struct RemoteRangeReply {
    qint64 first = 0; // the bytes served, inclusive
    qint64 last = -1;
    qint64 total = 0; // the file's size
    // The next piece of the body, or none at its end; throws when the device stops midway, and
    // PeerAccessException once the read was stopped or its client closed.
    std::function<Task<std::optional<QByteArray>>()> next;
    // The bytes taken from the device that next() has not handed out yet.
    std::function<qint64()> held;
    // Ends the read where it stands: a next() that waits, and every later one, fails.
    std::function<void()> stop;
};

// Asks for the bytes of `path` from `first` to `last` (to its end without one) and delivers
// exactly those: an answer that starts elsewhere fails with PeerFormatException, a whole file
// sent for the range has the range cut out of it, and a body whose road breaks midway goes on
// from the next byte on the device's next road. A negative `first` or a `last` below it fails
// with std::out_of_range; a range the file cannot satisfy with PeerRequestException 416. The
// read holds at most kRemoteRangeWindow bytes ahead of its reader, and it ends when the client
// closes (the device was forgotten or left).
Task<RemoteRangeReply> openRemoteRange(std::shared_ptr<SecurePeerClient> client, QString path, qint64 first,
                                       std::optional<qint64> last);

} // namespace parvolan
