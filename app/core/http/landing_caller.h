#pragma once

// The calling thread's half of a body landed in a file by another thread, the same whichever
// engine decrypts it: the caller approves the file's growth a stretch ahead of what is on disk,
// hears of every byte landed, and stops the thread when told to, when an approval or a report is
// refused, or when the connection stays silent too long.

#include "app/core/async/task.h"
#include "app/core/http/tls_body_landing.h"

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan::http {

// The landing thread gathers decrypted bytes in a buffer this large and writes it in one go: a
// write per TLS record would be thousands of trips into the file system a second. No larger: the
// copy into the page cache is most of a received byte's cost, and it is cheap only while the
// bytes just decrypted are still in the core's own cache; a MiB at a time took a quarter more
// processor time.
inline constexpr qint64 kLandingBuffer = 256 * 1024;
// A buffer that stays short (a slow link, a pause of the sender) is written after this long
// anyway, so the bytes on disk, and with them a resume, never lag far behind the network.
inline constexpr std::chrono::milliseconds kShortLandingBuffer{20};

// What the landing thread calls, from its own thread. Each call reaches the caller in order;
// `ended` is the last call, after which the thread touches nothing of the caller's.
struct LandingReports {
    std::function<void(qint64 bytes)> landed;
    std::function<void(bool complete, int writeError)> ended;
};

// How the caller steers the landing thread, from the calling thread.
struct LandingSteering {
    std::function<void(qint64 bodyBytes)> allow; // the thread may go on until the body is this long
    std::function<void()> stop;
    // Whatever must go before the caller's things do, as the thread itself when it is to be
    // waited for: dropped first when the caller ends, however it ends.
    std::shared_ptr<void> keep;
};

// Approves the first stretch, then calls `start` with the reports to give the thread and the body
// length approved so far; `start` sets the thread going and returns how to steer it. Returns once
// the thread has ended, whatever happened; throws what `approve` or `landed` threw then.
// `heldBytes` of the body are already read and need no connection.
using LandingStart = std::function<LandingSteering(LandingReports reports, qint64 approved)>;
Task<LandingEnd> followLanding(qint64 heldBytes, qint64 length, qint64 offset, LandingOptions options,
                               LandingStart start);

} // namespace parvolan::http
