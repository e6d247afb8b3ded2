#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The viewer's commands on the file it shows: open it in its default application, put it on
// the clipboard, rename it and move it to the Trash. Renames and the Trash go through the local
// files service over the storage root, which refuses paths outside it. Each change ends in
// `done` with the result the viewer follows ({ change, path, newPath }); a failure ends in
// `failed` with the sentence to show.
class VelkViewerActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit VelkViewerActions(QObject* parent = nullptr);

    // A received program or launcher is never started: its folder is shown instead.
    Q_INVOKABLE void openWith(const QString& path);
    // Whether opening `path` would reveal its folder rather than open the file itself.
    Q_INVOKABLE static bool revealsInstead(const QString& path);
    Q_INVOKABLE void copyFile(const QString& path);
    Q_INVOKABLE void rename(const QString& path, const QString& newName);
    Q_INVOKABLE void trash(const QString& path);
    // Copies or moves the file into `folder` (inside the storage root); `done` carries "copied"
    // or "moved" with the new path, `transferred` the sentence to show.
    Q_INVOKABLE void transfer(const QString& path, const QString& folder, bool move);
    Q_INVOKABLE static QString baseName(const QString& path);

    // The storage root the commands act in; the configured one unless a test sets it.
    void setRoot(const QString& root) { m_root = root; }
    QString root() const;
    // The storage root, for the folder picker of "Copy to" and "Move to".
    Q_INVOKABLE QString storageRoot() const { return root(); }

signals:
    void done(const QVariantMap& result);
    void failed(const QString& message);
    void copied(const QString& name);
    void transferred(const QString& message);

private:
    static Task<void> renameIn(QPointer<VelkViewerActions> self, QString root, QString path, QString newName);
    static Task<void> trashIn(QPointer<VelkViewerActions> self, QString root, QString path);
    static Task<void> transferIn(QPointer<VelkViewerActions> self, QString root, QString path, QString folder, bool move);
    static Task<void> copyOut(QPointer<VelkViewerActions> self, QString path);
    static QString messageOf(const std::exception_ptr& failure);

    QString m_root;
};

} // namespace parvolan
