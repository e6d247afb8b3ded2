#include "app/core/store/web_host.h"

#include "app/core/store/settings_store.h"

namespace parvolan {

QString parvolanWebHost() {
    const std::optional<QString> host = SettingsStore::instance().getString(QStringLiteral("parvolan.web.host"));
    return host && !host->trimmed().isEmpty() ? host->trimmed().toLower() : QStringLiteral("parvolan.invalid");
}

} // namespace parvolan
