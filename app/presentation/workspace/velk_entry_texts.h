#pragma once

#include "app/services/files/folder_metrics_service.h"
#include "app/services/files/local_entry.h"

#include <QString>

#include <optional>

namespace parvolan {

// The captions under file and folder names, with the tooltip that spells each out.
struct VelkCaption {
    QString text;
    QString tooltip;
};

// How a folder's measuring ended: still running, failed (and whether by taking too long), or
// its metrics.
struct VelkFolderCountState {
    std::optional<FolderMetrics> metrics;
    bool failed = false;
    bool timedOut = false;
};

namespace velk_entry_texts {

// "1 item", "1,234 items".
QString items(qint64 count);
// A folder count that failed: "Unavailable", and why.
VelkCaption countFailure(bool timedOut);
// A folder row's or tile's count column: blank while counting.
VelkCaption folderCount(const VelkFolderCountState& state);
// A file's type, size and day, on one line or two; the tooltip has the long type and the clock.
VelkCaption fileMetadata(const LocalEntry& entry, int lines = 1);
// A folder's item count and total size.
VelkCaption folderMetadata(const VelkFolderCountState& state);
// A file tile's second line: "<size>  ·  <when>".
QString tileLine(const LocalEntry& entry, const QDateTime& now = QDateTime::currentDateTime());

} // namespace velk_entry_texts

} // namespace parvolan
