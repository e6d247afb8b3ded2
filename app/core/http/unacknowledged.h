#pragma once

#include <QElapsedTimer>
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

// The counts an upload tells: never a step back (a count that goes back reads as bytes sent
// twice), and, short of the end, a quarter MiB or 50 ms apart at the most often.
class UploadSteps {
public:
    // `acknowledged` of `length`, held between the last count told and the length.
    qint64 held(qint64 acknowledged, qint64 length) const;
    // Whether `sent` (a held count) is to be told now; if so it becomes the last told.
    bool tell(qint64 sent, qint64 length);

private:
    qint64 m_last = -1;
    QElapsedTimer m_since;
};

} // namespace parvolan::http
