#include "toolkit/user_home.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace parvolan::toolkit {

QString userHome() {
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    // The reentrant lookup: callers run in workers and the host's log thread at once.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return QFile::decodeName(found->pw_dir);
    return {};
}

} // namespace parvolan::toolkit
