#pragma once

#include <QString>

#include <optional>

namespace parvolan {

// The path under which the peer server with storage `root` serves `path` as it lies, or nothing:
// it must lie inside the root once links are resolved, under no hidden folder, and not be
// private. What it answers is the unresolved root joined with the path below it. Resolves links
// on the disk: call it from a worker.
std::optional<QString> servedAsItLies(const QString& root, const QString& path);

} // namespace parvolan
