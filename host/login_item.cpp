/*
 * Treats starting at login as the presence of one file and keeps no state in memory, so a query
 * looks at the disk afresh. registerAt writes what entryText builds, whose executable goes through
 * execArgument; unregister removes the file again.
 */
#include "host/login_item.h"

#include "host/host_application.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace parvolan {

// An Exec argument as the desktop entry format wants it: quoted when it holds anything beyond
// plain path characters, with the characters that stay special inside quotes escaped.
QString LoginItem::execArgument(const QString& argument) {
    static const QString plain = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+");
    // An empty argument needs its quotes, or it would vanish from the Exec line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || !plain.contains(c);
    if (!needsQuotes)
        return argument;
    // Worked through: a"b becomes a\"b in the loop, then a\\"b when the backslashes double, and
    // ends as "a\\"b". Doubling first would miss the backslashes the loop adds. A percent sign
    // starts a field code, so 50% ends as "50%%".
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The entry format then escapes each backslash once more in its string values.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString LoginItem::entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/parvolan.desktop");
}

QByteArray LoginItem::entryText(const QString& executable) {
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Parvolan\n"
                                  "Comment=Stay connected in background\n");
    text += QStringLiteral("Exec=") + execArgument(executable) + QLatin1Char(' ') +
            QString::fromLatin1(kStartedAtLoginArgument) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool LoginItem::isRegistered() {
    // Only existence counts: an entry written for another executable still answers true.
    return QFile::exists(entryPath());
}

bool LoginItem::registerAt(const QString& executable, QString* error) {
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the autostart folder");
        return false;
    }
    QSaveFile file(path);
    // The commit renames the finished temporary file over the old entry; a failure before that
    // leaves the old one as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(executable)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool LoginItem::unregister() {
    // A missing entry is already the wanted state, so calling this twice is no error.
    return !QFile::exists(entryPath()) || QFile::remove(entryPath());
}

} // namespace parvolan
