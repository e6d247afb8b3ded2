#pragma once

#include <QString>

#include <functional>

namespace parvolan::localchanges {

// Called, in the worker, just before a move or a copy claims its target path: before each
// rename (the two steps of a case-only rename and the roll-back included) and before the top
// item of a copy is created. Tests use it to play the parts a real disk plays that no test can
// arrange on its own: an item appearing at the target at the last moment, or a name that
// disappears with its case-insensitive alias. Empty (the default) does nothing.
using TargetSeam = std::function<void(const QString& from, const QString& to)>;
void setTargetSeamForTesting(TargetSeam seam);

// Moves the item `from` to `to` (a rename; a link moves as itself) or copies it (a link copies
// what it leads to; a folder with its tree, links inside skipped). Answers false, changing
// nothing, when anything is already at `to`, even an item that appeared a moment ago: it is
// never replaced. Touches the disk: call it from a worker. Throws FileSystemException.
bool placeNoReplace(const QString& from, const QString& to, bool move);

} // namespace parvolan::localchanges
