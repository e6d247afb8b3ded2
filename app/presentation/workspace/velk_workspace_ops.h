#pragma once

#include "app/core/async/task.h"

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class FavoritesService;
class FileChangeHistory;
class VelkToasts;
class VelkWorkspace;

// Every change the local workspace makes to files: move to Trash, copy or move into a folder,
// rename, duplicate, new folder, paste, and undo. The changes join the history of file changes
// handed in, which other callers record into too; undo reverses its newest, whoever made it.
// Changing operations run strictly one after another, their disk work in workers; each reports
// its outcome as one toast, refreshes the workspace and keeps the selection on the items that moved.
//
// QML calls the invokable forms; each takes an optional function called with the result once
// the operation has finished (the created paths, the new path or "" for nothing). C++ awaits
// the task forms. Names asked of the user (rename, new folder) are asked by the caller first.
class VelkWorkspaceOps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The workspace makes its operations")
    // The label of the change undo would reverse next ("Rename"), "" when there is none.
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY undoLabelChanged)

public:
    VelkWorkspaceOps(VelkWorkspace& workspace, FavoritesService* favorites, VelkToasts* toasts,
                     FileChangeHistory& history, QObject* parent = nullptr);
    ~VelkWorkspaceOps() override;

    QString undoLabel() const;

    // `done` is given the paths that went to the Trash.
    Q_INVOKABLE void trash(const QStringList& paths, const QJSValue& done = {});
    // Removes the items for good; the caller has asked the user first (`deleteQuestion`).
    Q_INVOKABLE void deleteForGood(const QStringList& paths, const QJSValue& done = {});
    // Calls `done` with the question to ask before `paths` go for good: { title, message },
    // the message naming the size of all they hold.
    Q_INVOKABLE void deleteQuestion(const QStringList& paths, const QJSValue& done);
    Q_INVOKABLE void copyInto(const QStringList& paths, const QString& destination, bool move,
                              const QJSValue& done = {});
    Q_INVOKABLE void rename(const QString& path, const QString& name, const QJSValue& done = {});
    Q_INVOKABLE void duplicate(const QStringList& paths, const QJSValue& done = {});
    Q_INVOKABLE void newFolder(const QString& parent, const QString& name, const QJSValue& done = {});
    Q_INVOKABLE void copyToPasteboard(const QStringList& paths, const QJSValue& done = {});
    Q_INVOKABLE void paste(const QString& destination, bool move = false, const QJSValue& done = {});
    // Copies the files the user picked in a file chooser into `destination`.
    Q_INVOKABLE void addFiles(const QList<QUrl>& picked, const QString& destination, const QJSValue& done = {});
    Q_INVOKABLE void undo(const QJSValue& done = {});

    // Answers the paths that went to the Trash.
    Task<QStringList> trashTask(QStringList paths);
    Task<void> deleteForGoodTask(QStringList paths);
    Task<QVariantMap> deleteQuestionTask(QStringList paths);
    // Answers the paths created in the destination.
    Task<QStringList> copyIntoTask(QStringList paths, QString destination, bool move);
    // The new path, or nothing when the name did not change or the rename failed.
    Task<std::optional<QString>> renameTask(QString path, QString name);
    Task<QStringList> duplicateTask(QStringList paths);
    Task<std::optional<QString>> newFolderTask(QString parent, QString name);
    Task<void> copyToPasteboardTask(QStringList paths);
    Task<QStringList> pasteTask(QString destination, bool move);
    // Only local files are taken (a chooser may hand back other places); nothing picked does
    // nothing. Answers the paths created.
    Task<QStringList> addFilesTask(QList<QUrl> picked, QString destination);
    Task<void> undoTask();

    // Stops the toasts and the selection changes; work already queued still completes.
    void dispose();

    struct State;

signals:
    void undoLabelChanged();

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
