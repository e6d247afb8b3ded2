#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/client/peer_lanes.h"

#include <QElapsedTimer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace parvolan {

class SecurePeerClient;

// How a striped fetch cuts and paces its work; tests make the pieces small.
struct StripeOptions {
    qint64 piece = qint64(4) << 20;     // bytes of one ranged read toward the end of a file
    qint64 widest = qint64(64) << 20;   // bytes of one ranged read while much is left
    qint64 smallest = qint64(32) << 20; // a rest below this goes in one read
    std::chrono::milliseconds stall{30'000};
    std::chrono::milliseconds lanePause{300};
    std::chrono::milliseconds stopCheck{200};
    // The client the program holds now for the device a broken client spoke to: the same one, a
    // new one once the device connected again (its program restarted, say), a null one while it
    // is away, or nothing when waiting is pointless. Set, the pieces left after a break wait up
    // to `comeBack` for the device and go on where they were.
    std::function<std::optional<std::shared_ptr<SecurePeerClient>>(const std::shared_ptr<SecurePeerClient>& broken)>
        deviceClient;
    std::chrono::milliseconds comeBack{120'000};
    std::chrono::milliseconds comeBackPoll{500};
    // The other device's download lanes, when it offers them.
    LaneOptions lanes;
};

// The device's client once it is back after a break (`deviceClient` of `options`), polled
// until `comeBack` has passed since `brokenSince`; null when it stays away, when waiting is
// pointless or once `stopped` answers true.
Task<std::shared_ptr<SecurePeerClient>> clientAfterBreak(StripeOptions options, std::shared_ptr<SecurePeerClient> broken,
                                                         std::function<bool()> stopped, QElapsedTimer brokenSince);

// Whether `bytes` still to fetch from the other device go faster in stripes: enough of them,
// and the other device serves striped reads.
bool stripesFit(const SecurePeerClient& client, qint64 bytes, const StripeOptions& options = {});

// The roads stripes run on: the cable and the direct road when both are there, else the
// current road alone; and how many lanes each of them carries.
QList<QUrl> stripeRoads(const SecurePeerClient& client);
int lanesPerRoad(int roads);

// The ranged reads that cover bytes `start` … `size` − 1 in order, as (first, last) byte pairs
// for `lanes` lanes at once. Each read takes half of a lane's share of what is left after the
// reads before it, in whole `piece`s, between `piece` and `widest`: long reads while much is left
// (every read costs a round trip and a thread start on each end, idle time for its lane), and
// reads of one piece at the end, so that the lanes end close together.
std::vector<std::pair<qint64, qint64>> stripePieces(qint64 start, qint64 size, int lanes,
                                                    const StripeOptions& options = {});

// What one striped fetch writes into and reports to.
struct StripeTarget {
    int fd = -1;          // the open part file; pieces are written at their own offsets
    QString path;         // the part file's name, for errors
    std::function<void(qint64 added)> progress;
    std::function<bool()> stopped;
    std::function<void(qint64 offset, qint64 length)> wrote; // optional: where each write landed
};

// Writes all of `bytes` at `offset` of the open file `fd`; a failure throws FileSystemException
// naming `path`.
void writeAt(int fd, qint64 offset, const QByteArray& bytes, const QString& path);

// Fetches bytes `start` … `size` − 1 of the other device's file `remotePath` into `target` as
// ranged reads of one piece each, several at once on their own connections, every read naming
// `stripeId` so that the other device counts them as one send. A lane whose connection breaks
// puts the unwritten rest of its piece back for another lane; a lane gives up after three breaks
// in a row, and what the lanes leave is fetched one piece after another at the end.
Task<void> fetchStripes(std::shared_ptr<SecurePeerClient> client, QString remotePath, QString stripeId,
                        qint64 start, qint64 size, StripeTarget target, StripeOptions options = {});

} // namespace parvolan
