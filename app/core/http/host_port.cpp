/*
 * Cuts an address down to its host and port by plain text search.
 */
#include "app/core/http/host_port.h"

namespace parvolan {

std::optional<QString> hostPortOf(const QString& address) {
    QString text = address.trimmed();
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        text = text.left(slash);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace parvolan
