/*
 * Builds the summary text and the changed list of uses from the arguments alone.
 */
#include "app/presentation/devices/velk_uses_card.h"

#include "app/services/connect/device_uses.h"

#include <QSet>

namespace parvolan {

QString VelkUsesRules::summaryLine(const QStringList& uses, const QString& permission, std::optional<bool> remember) {
    // An empty permission gives no value at all, which is distinct from "read", which gives false.
    const std::optional<bool> canEdit =
        permission.isEmpty() ? std::nullopt : std::optional(permission == QStringLiteral("edit"));
    QString line = DeviceUses::summary(QSet<QString>(uses.begin(), uses.end()), canEdit);
    if (remember.value_or(false))
        line += QStringLiteral("  ·  ") + tr("Remembered");
    return line;
}

QStringList VelkUsesRules::switched(const QStringList& uses, const QString& kind, bool on) {
    QStringList next = uses;
    // Removing first keeps a kind from appearing twice when it is switched on again.
    next.removeAll(kind);
    if (on)
        next.append(kind);
    return next;
}

} // namespace parvolan
