#pragma once

#include "app/core/async/task.h"

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The commands of the file pages that act through the desktop and the clipboard rather than on
// the files themselves: copy the items or their paths, show an item in the file manager, open
// a file in its default application, star files, and make a picture the desktop background.
// Each reports its outcome in a toast; none waits on the disk on the interface's loop.
class VelkPageCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit VelkPageCommands(QObject* parent = nullptr);

    // The paths joined by line breaks go on the clipboard as text: "Path copied".
    Q_INVOKABLE void copyPath(const QStringList& paths);
    // Calls `done` with whether the clipboard holds files to paste.
    Q_INVOKABLE void readPasteboard(const QJSValue& done);
    // Shows the first item selected in the desktop's file manager.
    Q_INVOKABLE void reveal(const QStringList& paths);
    // Opens the file in the desktop's default application for it; a program, script or
    // launcher is shown in the file manager instead (the host decides).
    Q_INVOKABLE void openWith(const QString& path);
    // Adds the files among `paths` (folders are left out) to the favourites.
    Q_INVOKABLE void addToFavorites(const QStringList& paths);
    // Makes the picture the desktop background.
    Q_INVOKABLE void setWallpaper(const QString& path);
    // Calls `done` once the received folder exists, made with its parents when `path` is that
    // folder and it is missing; any other path is only passed through. Its place's menu acts on
    // the folder the way receiving a file would find it.
    Q_INVOKABLE void ensureReceived(const QString& path, const QJSValue& done);
    // Drags the items out of the window as the desktop's file list.
    Q_INVOKABLE void dragOut(const QStringList& paths);

    // The same, for code that awaits them.
    static Task<void> revealFirst(QStringList paths);
    static Task<void> openWithDefault(QString path);
    static Task<void> addFilesToFavorites(QStringList paths);
    static Task<void> wallpaper(QString path);
    static Task<void> answerPasteboard(QJSValue done);
    static Task<void> makeReceived(QString path, QJSValue done);
    // The toast text of an "openWith" answer, or nothing for "ok".
    static std::optional<QString> openFailure(const QVariant& answer, const QString& path);
};

} // namespace parvolan
