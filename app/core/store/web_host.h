#pragma once

#include <QString>

namespace parvolan {

class SettingsStore;

// The product's public web host when none is set: a name that never resolves.
inline const QString kDefaultWebHost = QStringLiteral("parvolan.invalid");

// The product's public web host (my-code links, browser sessions): the setting
// "parvolan.web.host" in `store`, else `kDefaultWebHost`.
QString parvolanWebHost(const SettingsStore& store);

} // namespace parvolan
