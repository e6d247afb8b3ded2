#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <optional>

// The few file-system reads the scan and the cleaner share, each on the entry itself: a link is
// seen as a link and never followed. Synchronous, for workers.
namespace parvolan::space_disk {

// The names in a folder, as the file system lists them; `*error` is the system's error when it
// cannot be listed (the list is then empty).
QStringList entries(const QString& folder, int* error = nullptr);

// The entry's own status, or none when it cannot be read.
std::optional<struct stat> statusOf(const QString& path);

QDateTime modifiedOf(const struct stat& status);

} // namespace parvolan::space_disk
