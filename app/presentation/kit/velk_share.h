#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QMimeData;

namespace parvolan {

// What the share sheet needs besides its rows. This desktop has no system share sheet, so the
// second way to share puts the files on the clipboard, as a file manager's "Copy" does: any
// application that takes pasted files (a file manager, a mail or chat window) can take them.
class VelkShare : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // "Share file" for one path, "Share 3 files" for three.
    Q_INVOKABLE static QString title(int count);
    // Puts the files on the clipboard; false (and the clipboard untouched) when there is none
    // or a path is not an absolute local path.
    Q_INVOKABLE static bool copyFiles(const QStringList& paths);
    // The clipboard contents for `paths`: a URI list, the copy request GNOME's and similar file
    // managers read, and the paths as plain text; nothing when a path is not usable.
    static std::unique_ptr<QMimeData> filesMimeData(const QStringList& paths);
};

} // namespace parvolan
