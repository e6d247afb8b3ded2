#pragma once

#include <QString>

namespace parvolan::itemmoves {

// The disk steps of the workspace's copy, move and undo that the local file service does not
// already offer. Each touches the disk: call it from a worker. Failures throw
// FileSystemException with the sentence to show.

// Whether `destination` is `source` or lies inside it, by text and then with links resolved.
// A path that cannot be resolved (missing, no permission) counts as not inside.
bool intoItself(const QString& source, const QString& destination);

// Copies `source`, which lies outside the storage `root` (or is the root itself), into the
// folder `destination` inside it under a free name; answers the new path. A folder comes with
// its tree, links inside it skipped.
QString copyIn(const QString& root, const QString& source, const QString& destination);

// Puts the item now at `current` back at `former` without ever replacing another item there.
// `fromOutside` is an item in the desktop Trash: only `former` must then lie in `root`, and
// the Trash's note about the item goes with it. A rename that only changed letter case goes
// back through a temporary name.
void moveBack(const QString& root, const QString& current, const QString& former, bool fromOutside);

// Makes `folder` and its missing parents, all inside `root`.
void makeFolders(const QString& root, const QString& folder);

} // namespace parvolan::itemmoves
