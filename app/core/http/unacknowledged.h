#pragma once

#include <QtGlobal>

#include <optional>

namespace parvolan::http {

// The bytes the system took for the connection `descriptor` and the other side has not yet
// acknowledged, or nothing when the connection is not live. After a reset the system drops what
// it held unacknowledged and reports an empty send queue, so every byte handed to it would read as
// acknowledged: with a large send buffer a receiver that died mid-file would seem to have taken
// megabytes it never got. Only a live connection's count is told.
std::optional<qint64> unacknowledgedBytes(int descriptor);

// How an upload tells its progress from those counts.
namespace uploadProgress {
// While everything is handed to the system but not yet acknowledged, progress is looked at again
// this often: nothing signals when the other side acknowledges.
constexpr int kAckCheckMs = 20;
constexpr qint64 kProgressBytes = 256 * 1024;
constexpr qint64 kProgressMs = 50;
} // namespace uploadProgress

} // namespace parvolan::http
