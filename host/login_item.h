#pragma once

#include <QByteArray>
#include <QString>

namespace parvolan {

// Starting with the desktop session: an XDG autostart entry that runs Parvolan with the
// "started at login" argument, so it comes up without showing its window.
class LoginItem {
public:
    // $XDG_CONFIG_HOME/autostart/parvolan.desktop
    static QString entryPath();
    // The entry's text for `executable`, quoted as desktop entries require.
    static QByteArray entryText(const QString& executable);
    // One argument of an entry's Exec line, quoted as desktop entries require (other autostart
    // entries of the host write theirs with it).
    static QString execArgument(const QString& argument);

    static bool isRegistered();
    // Writes the entry atomically; answers false (with `error`) when it cannot.
    static bool registerAt(const QString& executable, QString* error = nullptr);
    static bool unregister();
};

} // namespace parvolan
