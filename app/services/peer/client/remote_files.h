#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/client/remote_answers.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/peer_stripes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// The other device's storage facts, or nothing when they could not be had; a session that
// ended still fails.
Task<std::optional<QJsonObject>> remoteStorage(std::shared_ptr<SecurePeerClient> client);
// The items of one folder of the other device.
Task<QList<RemoteEntry>> remoteList(std::shared_ptr<SecurePeerClient> client, QString path);
// One change on the other device ("mkdir", "rename", "copy", "move", …) with the body its
// route takes. Copies and moves of large trees may take long, so they wait longer.
Task<void> remoteAction(std::shared_ptr<SecurePeerClient> client, QString operation, QJsonObject body);
// Completes when a file of `size` bytes may be sent into the other device's folder `path`.
Task<void> checkRoom(std::shared_ptr<SecurePeerClient> client, QString path, qint64 size);

// How a download runs; tests shorten the waits.
struct DownloadOptions {
    std::function<bool()> cancelled;          // polled; true ends the download
    std::optional<qint64> expectedSize;       // the size the owner approved, when there is one
    std::function<void(qint64 received, qint64 total)> onProgress;
    bool preview = false;
    std::chrono::milliseconds stall{30'000};  // a body silent this long ends the download
    std::chrono::milliseconds haltCheck{200};
    int attempts = 10;
    StripeOptions stripes; // a large rest goes in stripes when the other device serves them
    // The final path holds what an earlier run of the program left of this same download (an
    // empty placeholder, its part file and a resume record): go on from the bytes the record
    // names, or start over in the same place when anything does not match.
    bool continueLeftover = false;
    // What the listing said of the remote file, kept in the resume record and compared with it.
    std::optional<qint64> listedSize;
    QDateTime listedModified;
    qint64 resumeStep = qint64(4) << 20; // the record follows the written prefix in such steps
};

// Copies the other device's file `remotePath` to the new local file `localFile`, which must
// not exist yet: its name is claimed at the start and the bytes land in "<localFile>.part",
// renamed over the claim once complete. A broken connection goes on from the bytes that
// arrived when the client's roads moved on. On failure nothing of it is left behind. While it
// runs a resume record names the bytes written, so that after a crash of the program the same
// download can go on (`continueLeftover`); it is removed when the download ends.
Task<void> download(std::shared_ptr<SecurePeerClient> client, QString remotePath, QString localFile,
                    DownloadOptions options = {});

// Writes the local file `file` into the other device's folder `path` under its own name, after
// asking whether it fits. A broken connection goes on from what arrived there.
Task<void> upload(std::shared_ptr<SecurePeerClient> client, QString file, QString path,
                  std::function<bool()> cancelled = {}, std::function<void(qint64 sent, qint64 total)> onProgress = {},
                  PeerSendOptions options = {});

} // namespace parvolan
