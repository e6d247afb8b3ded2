#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace parvolan {

// Reads one setting of the desktop (the titlebar double-click action, for instance) from the
// desktop portal on the session bus, without blocking. The callback receives an invalid
// QVariant when there is no session bus, no portal or no such setting.
void readDesktopSetting(const QString& group, const QString& key, QObject* context,
                        std::function<void(const QVariant&)> done);

} // namespace parvolan
