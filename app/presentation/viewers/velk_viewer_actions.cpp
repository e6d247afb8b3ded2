/*
 * Runs the viewer's file commands and reports how they ended through signals. Opening is handed to
 * the desktop at once, while copying, renaming, trashing and transferring each start a detached
 * static coroutine. Those coroutines hold the object by QPointer and check it after their wait,
 * before they send a signal. The three that change files or folders build a LocalFilesService on
 * the storage root, keep an exception until that check is done, and turn it into a sentence with
 * messageOf().
 */
#include "app/presentation/viewers/velk_viewer_actions.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/paths.h"
#include "app/core/log/logging_service.h"
#include "app/platform/velk_pasteboard.h"
#include "app/services/files/local_files_service.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace parvolan {

VelkViewerActions::VelkViewerActions(QObject* parent)
    : QObject(parent) {}

QString VelkViewerActions::root() const { return m_root.isEmpty() ? ConfigService::basePath() : m_root; }

QString VelkViewerActions::baseName(const QString& path) { return QFileInfo(path).fileName(); }

bool VelkViewerActions::revealsInstead(const QString& path) {
    const QFileInfo info(path);
    // The suffix is compared without regard to case, so "Tool.DESKTOP" counts as a launcher too.
    // Any file with the execute permission is revealed as well, whatever its name.
    return info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 || info.isExecutable();
}

void VelkViewerActions::openWith(const QString& path) {
    const QString target = revealsInstead(path) ? paths::parentOf(path) : path;
    // Building the URL with fromLocalFile() keeps characters such as "#" or "?" in a file name
    // part of the path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target)))
        emit failed(QStringLiteral("Could not complete this action"));
}

void VelkViewerActions::copyFile(const QString& path) {
    startDetached(copyOut(this, path), QStringLiteral("VelkViewerActions"));
}

void VelkViewerActions::rename(const QString& path, const QString& newName) {
    // The root is read here and copied into the task, so a later setRoot() does not affect a
    // command already running.
    startDetached(renameIn(this, root(), path, newName), QStringLiteral("VelkViewerActions"));
}

void VelkViewerActions::trash(const QString& path) {
    startDetached(trashIn(this, root(), path), QStringLiteral("VelkViewerActions"));
}

void VelkViewerActions::transfer(const QString& path, const QString& folder, bool move) {
    startDetached(transferIn(this, root(), path, folder, move), QStringLiteral("VelkViewerActions"));
}

QString VelkViewerActions::messageOf(const std::exception_ptr& failure) {
    // Rethrowing is the way to get at the type of a stored exception. A FileSystemException brings
    // a sentence fit to show; anything else is logged and the user gets the general one.
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("File action failed"), QStringLiteral("VelkViewerActions"), e);
    } catch (...) {
        LoggingService::error(QStringLiteral("File action failed"), QStringLiteral("VelkViewerActions"),
                              QStringLiteral("unknown error"));
    }
    return QStringLiteral("Could not complete this action");
}

Task<void> VelkViewerActions::copyOut(QPointer<VelkViewerActions> self, QString path) {
    const QStringList paths{path};
    co_await VelkPasteboard::writeFiles(paths);
    // Copying to the clipboard changes no file, so it reports through `copied` and sends no
    // `done`.
    if (self)
        emit self->copied(baseName(path));
}

Task<void> VelkViewerActions::renameIn(QPointer<VelkViewerActions> self, QString root, QString path, QString newName) {
    std::exception_ptr failure;
    QString renamed;
    try {
        // The service is a local of the coroutine and so lives until the awaited rename has
        // finished.
        const LocalFilesService files(root);
        renamed = co_await files.rename(path, newName);
    } catch (...) {
        failure = std::current_exception();
    }
    // This check comes before messageOf(), so a failure that arrives after the object is gone is
    // neither shown nor logged.
    if (!self)
        co_return;
    if (failure) {
        emit self->failed(messageOf(failure));
        co_return;
    }
    // The same name gives no change.
    if (paths::normalisedAbsolute(renamed) == paths::normalisedAbsolute(path))
        co_return;
    emit self->done({{QStringLiteral("change"), QStringLiteral("renamed")},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("newPath"), renamed}});
}

Task<void> VelkViewerActions::transferIn(QPointer<VelkViewerActions> self, QString root, QString path,
                                        QString folder, bool move) {
    std::exception_ptr failure;
    try {
        const LocalFilesService files(root);
        co_await files.transfer(path, folder, move);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        emit self->failed(messageOf(failure));
        co_return;
    }
    const bool atRoot = paths::normalisedAbsolute(folder) == paths::normalisedAbsolute(root);
    // The root is shown as "Storage" instead of its folder name on disk; a transfer to its
    // subfolder Pictures reads "Moved to Pictures" or "Copied to Pictures".
    const QString place = atRoot ? QStringLiteral("Storage") : baseName(paths::normalisedAbsolute(folder));
    emit self->transferred((move ? QStringLiteral("Moved to ") : QStringLiteral("Copied to ")) + place);
    // VelkViewerFrame::changed() takes "moved" as the file leaving its list, while "copied"
    // matches none of its cases and leaves the list as it is.
    emit self->done({{QStringLiteral("change"), move ? QStringLiteral("moved") : QStringLiteral("copied")},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("newPath"), QDir(folder).filePath(baseName(path))}});
}

Task<void> VelkViewerActions::trashIn(QPointer<VelkViewerActions> self, QString root, QString path) {
    std::exception_ptr failure;
    try {
        const LocalFilesService files(root);
        co_await files.trash(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        emit self->failed(messageOf(failure));
        co_return;
    }
    // There is no newPath here, since the file has no place in the viewer any more.
    emit self->done({{QStringLiteral("change"), QStringLiteral("deleted")}, {QStringLiteral("path"), path}});
}

} // namespace parvolan
