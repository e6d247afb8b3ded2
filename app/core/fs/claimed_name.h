#pragma once

#include <QString>

namespace parvolan {

// Puts a finished part file in the place of the empty file that held its name while it arrived.
// A rename onto an existing name makes ext4 start writing the whole new file out before it
// returns (its guard for programs that replace files without syncing them): at the end of a
// large transfer that stalls for about a second, and the claim it guards is ours and empty.
// Swapping the two names sets off no such writing; the claim, then under the part's name, goes.
// Anything else at the name (or a file system that cannot swap) is replaced as a rename does.
// Answers 0, or the errno of the failure with both names as they were.
int takeClaimedName(const QString& part, const QString& target);

// Gives a finished part file its final name only while nothing holds that name: nothing is ever
// replaced, and no empty file needs to hold the name while the part arrives. Answers 0, or the
// errno of the failure (EEXIST when the name is taken) with the part as it was.
int renameNoReplace(const QString& part, const QString& target);

} // namespace parvolan
