/*
 * Builds the storage root and the program's data folder as path strings, computed anew on each
 * call.
 */
#include "app/core/fs/config_service.h"

#include "toolkit/user_home.h"

#include <QStandardPaths>

namespace parvolan {

QString ConfigService::basePath() {
    const QString home = toolkit::userHome();
    if (!home.isEmpty())
        return home;
    // Without a home the name decides: USER "ann" gives /home/ann, an unset or empty one
    // /home/user.
    const QByteArray user = qgetenv("USER");
    return QStringLiteral("/home/") + (user.isEmpty() ? QStringLiteral("user") : QString::fromLocal8Bit(user));
}

QString ConfigService::applicationSupportPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/parvolan");
}

} // namespace parvolan
