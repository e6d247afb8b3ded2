#pragma once

#include <QString>

#include <exception>

namespace parvolan {

// The one short sentence a page shows for a failure of working on a connected device's files:
// the same words every failure of talking to a device gets. Never throws.
QString remoteErrorText(std::exception_ptr error);

} // namespace parvolan
