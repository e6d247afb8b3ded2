#pragma once

#include "app/core/async/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class SecurePeerClient;

// A speed test of file transfers with connected devices: one test file of `megabytes` MiB goes
// to each device in turn and comes back, and each direction ends in one trace line under the
// tag "bench" with its rate and the road it took. Nothing is left behind here; on each device
// the test file goes to its trash.
struct FileBenchOptions {
    std::function<void(const QString& line)> trace; // the "bench" trace when empty
    std::function<qint64()> nowMs;                  // the clock for the remote names; wall time when empty
    QString tempFolder;                             // this user's private cache folder when empty
};

// Fails only when its working folder cannot be made; every later failure is traced.
Task<void> fileBench(QList<std::shared_ptr<SecurePeerClient>> clients, int megabytes, FileBenchOptions options = {});

// "<r> MB/s (<m> MB in <s> s)" for `bytes` moved in `micros` microseconds.
QString fileBenchRate(qint64 bytes, qint64 micros);
// The name of the road a transfer of `client` takes now.
QString fileBenchRoad(const SecurePeerClient& client);

} // namespace parvolan
