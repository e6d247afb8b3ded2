#include "app/services/config_service.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace parvolan {

QString ConfigService::basePath() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    // getpwuid_r keeps this safe to call from workers at the same time.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    const QByteArray user = qgetenv("USER");
    return QStringLiteral("/home/") + (user.isEmpty() ? QStringLiteral("user") : QString::fromLocal8Bit(user));
}

} // namespace parvolan
