#pragma once

#include <QString>

#include <exception>

namespace parvolan {

// The one short sentence the user sees for a failure of talking to another device: in a
// toast, a job row or an error line. Never throws.
QString peerErrorText(std::exception_ptr error);

} // namespace parvolan
