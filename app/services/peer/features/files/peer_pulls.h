#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/client/remote_files.h"

#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class SecurePeerClient;
class TransferCenter;

// How one pull runs and where it is shown.
struct PullOptions {
    QString device;                        // the other device's name in the transfer list
    TransferCenter* transfers = nullptr;   // none: no record is kept
    std::function<bool()> cancelled;
    std::function<void(qint64 done, qint64 total)> onProgress;
    DownloadOptions download;              // the waits and stripes of each file's download
};

// Brings the other device's file or folder `entry` into the local folder `destination` under a
// free name and answers where it landed. A folder comes whole, three files at a time, without
// its hidden items; one record in the transfer list follows the whole pull and ends done or
// stopped with the bytes reached. A folder pull that fails leaves nothing behind.
Task<QString> pullFromPeer(std::shared_ptr<SecurePeerClient> client, RemoteEntry entry, QString destination,
                           PullOptions options = {});

} // namespace parvolan
