/*
 * Describes an upload's progress as a plain value; a step forward or a stop gives a changed copy
 * and leaves the original alone.
 */
#include "app/presentation/remote/velk_remote_sending.h"

#include "app/services/files/local_files_service.h"

#include <algorithm>

namespace parvolan {

QString VelkRemoteSending::words() const {
    // One arg call fills both places, so a "%2" inside a file's name stays as it is.
    QString out = QStringLiteral("Uploading %1 to %2").arg(label, target);
    if (total > 0)
        out += QStringLiteral("  \u00b7  %1 of %2").arg(LocalFilesService::formatSize(sent), LocalFilesService::formatSize(total));
    return out;
}

std::optional<double> VelkRemoteSending::fraction() const {
    if (total <= 0)
        return std::nullopt;
    // 30 of 120 gives 0.25; a count past the total stays at 1.
    return std::clamp(double(sent) / double(total), 0.0, 1.0);
}

VelkRemoteSending VelkRemoteSending::moved(qint64 nowSent, qint64 nowTotal) const {
    VelkRemoteSending copy = *this;
    copy.sent = nowSent;
    copy.total = nowTotal;
    return copy;
}

VelkRemoteSending VelkRemoteSending::stopped() const {
    VelkRemoteSending copy = *this;
    copy.stopping = true;
    return copy;
}

} // namespace parvolan
