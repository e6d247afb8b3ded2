/*
 * Reads the host setting, trimmed and in lower case; a missing, blank or non-string value gives
 * the default.
 */
#include "app/core/store/web_host.h"

#include "app/core/store/settings_store.h"

namespace parvolan {

QString parvolanWebHost(const SettingsStore& store) {
    const std::optional<QString> host = store.getString(QStringLiteral("parvolan.web.host"));
    return host && !host->trimmed().isEmpty() ? host->trimmed().toLower() : kDefaultWebHost;
}

} // namespace parvolan
