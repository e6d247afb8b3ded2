#pragma once

#include "app/services/device_links/device_links.h"

#include <QString>

namespace parvolan {

// The one short sentence the user sees for a failure of talking to another device, in a toast,
// a job row or an error line: by its reason, or the device's own sentence.
QString velkLinkErrorText(const LinkError& error);

} // namespace parvolan
