#pragma once

#include <QString>

namespace parvolan {

// A short diagnostic line for the paths where the user's own log matters most (multi-path
// transfers, the direct road, the bench, auto-connect). It is printed and also handed to the
// host, which appends it to its native log, so one file shows both sides of a transfer.
// Never throws and never waits.
void velkTrace(const QString& tag, const QString& message);

} // namespace parvolan
