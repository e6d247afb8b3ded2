#pragma once

#include <QString>

namespace parvolan {

// The product's public web host (my-code links, browser sessions): the setting
// "parvolan.web.host", by default a name that never resolves.
QString parvolanWebHost();

} // namespace parvolan
