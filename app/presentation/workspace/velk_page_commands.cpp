/*
 * Carries out the page's desktop and clipboard actions. Apart from the copying of paths, which is
 * done at once, the invokable methods only start a detached task and return, so the interface
 * never waits on them. Commands for the host go over one channel with the path in a map, and where
 * an outcome is told, the string that comes back picks the toast. Disk work runs in a worker, and
 * the coroutine picks up its result before it goes on. Task parameters are taken by value, because
 * the caller's references may be gone once a task has been suspended.
 */
#include "app/presentation/workspace/velk_page_commands.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/paths.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_file_drag.h"
#include "app/platform/velk_pasteboard.h"
#include "app/platform/velk_platform.h"
#include "app/presentation/workspace/workspace_context.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/files/favorites_service.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace parvolan {

namespace {

const QString kCommandsChannel = QStringLiteral("parvolan/set_as");
const QString kCommandsTag = QStringLiteral("VelkPageCommands");

// The part after the last slash, so a path that ends in a slash gives an empty name.
QString baseNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

QVariantMap commandArgument(const QString& path) {
    return {{QStringLiteral("path"), path}};
}

} // namespace

VelkPageCommands::VelkPageCommands(QObject* parent) : QObject(parent) {}

void VelkPageCommands::copyPath(const QStringList& paths) {
    // An empty choice leaves the clipboard as it was and shows no toast.
    if (paths.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(paths.join(QLatin1Char('\n')));
    VelkToasts::showInRun(QStringLiteral("Path copied"), VelkToasts::Tone::Neutral);
}

void VelkPageCommands::readPasteboard(const QJSValue& done) {
    startDetached(answerPasteboard(done), kCommandsTag);
}

Task<void> VelkPageCommands::answerPasteboard(QJSValue done) {
    const QStringList files = co_await VelkPasteboard::readFiles();
    // Only whether there are files goes back, not which ones. A `done` that is not a function,
    // such as undefined, is passed over.
    if (done.isCallable())
        done.call({QJSValue(!files.isEmpty())});
}

void VelkPageCommands::ensureReceived(const QString& path, const QJSValue& done) {
    startDetached(makeReceived(path, done), kCommandsTag);
}

Task<void> VelkPageCommands::makeReceived(QString path, QJSValue done) {
    const QString received = VelkPlatform::host().receivedDir();
    // Both sides are normalised so that two spellings of the same folder compare equal. Only the
    // folder itself counts: a path below it goes straight on to `done`.
    if (!path.isEmpty() && !received.isEmpty() && paths::normalised(path) == paths::normalised(received)) {
        // A failure to make it is left to the command that follows, which reports its own.
        auto make = [received] { return QDir().mkpath(received); };
        // The result is not used, but the wait is needed: without it `done` could run before the
        // folder is there. mkpath also succeeds for a folder that already exists, so nothing is
        // checked first.
        const bool made = co_await inWorker(std::move(make));
        Q_UNUSED(made)
    }
    if (done.isCallable())
        done.call();
}

void VelkPageCommands::reveal(const QStringList& paths) {
    startDetached(revealFirst(paths), kCommandsTag);
}

void VelkPageCommands::openWith(const QString& path) {
    startDetached(openWithDefault(path), kCommandsTag);
}

void VelkPageCommands::addToFavorites(const QStringList& paths) {
    startDetached(addFilesToFavorites(paths), kCommandsTag);
}

void VelkPageCommands::setWallpaper(const QString& path) {
    startDetached(wallpaper(path), kCommandsTag);
}

void VelkPageCommands::dragOut(const QStringList& paths) {
    if (VelkFileDrag* drag = WorkspaceContext::current().fileDrag)
        startDetached(drag->start(paths), kCommandsTag);
}

Task<void> VelkPageCommands::revealFirst(QStringList paths) {
    if (paths.isEmpty())
        co_return;
    const QVariant arguments = commandArgument(paths.first());
    co_await callOrUnavailable(kCommandsChannel, QStringLiteral("reveal"), arguments);
}

std::optional<QString> VelkPageCommands::openFailure(const QVariant& answer, const QString& path) {
    // The type is tested before the text, so an empty variant or a number is a failure as well.
    // For "/home/u/report.pdf" each such answer gives "No app on this computer could open
    // report.pdf."
    if (answer.typeId() == QMetaType::QString && answer.toString() == QLatin1String("ok"))
        return std::nullopt;
    return QStringLiteral("No app on this computer could open %1.").arg(baseNameOf(path));
}

Task<void> VelkPageCommands::openWithDefault(QString path) {
    // No host, or a host that cannot answer, counts as a failure the user is told of.
    const QVariant arguments = commandArgument(path);
    const QVariant answer = co_await callOrUnavailable(kCommandsChannel, QStringLiteral("openWith"), arguments,
                                                       QStringLiteral("error:"));
    if (const std::optional<QString> failure = openFailure(answer, path))
        VelkToasts::showInRun(*failure, VelkToasts::Tone::Warning);
}

Task<void> VelkPageCommands::addFilesToFavorites(QStringList paths) {
    // Looked up before the first wait, so the files go to the service that was current when the
    // task began.
    FavoritesService* favorites = WorkspaceContext::current().favorites;
    auto keepFiles = [paths] {
        QStringList kept;
        for (const QString& path : paths) {
            // Links are followed here, so a link to a folder is left out like the folder itself.
            if (!QFileInfo(path).isDir())
                kept.append(path);
        }
        return kept;
    };
    const QStringList files = co_await inWorker(std::move(keepFiles));
    if (favorites && !files.isEmpty())
        co_await favorites->addAll(files);
    // Only files are starred: a choice of folders alone adds nothing, which is no success.
    VelkToasts::showInRun(files.size() == 1 ? QStringLiteral("Added to favorites")
                            : QStringLiteral("%1 added to favorites").arg(files.size()),
          files.isEmpty() ? VelkToasts::Tone::Neutral : VelkToasts::Tone::Success);
}

Task<void> VelkPageCommands::wallpaper(QString path) {
    VelkToasts::showInRun(QStringLiteral("Setting wallpaper…"), VelkToasts::Tone::Neutral);
    const QVariant arguments = commandArgument(path);
    const QVariant answer = co_await callOrUnavailable(kCommandsChannel, QStringLiteral("wallpaper"), arguments,
                                                       QStringLiteral("unsupported"));
    // An answer that is not a string is turned into "error:" with no reason, which ends in the
    // general message below.
    const QString text = answer.typeId() == QMetaType::QString ? answer.toString() : QStringLiteral("error:");
    // The host may add a detail after "ok:"; it counts as success and the detail is not shown.
    if (text == QLatin1String("ok") || text.startsWith(QLatin1String("ok:"))) {
        VelkToasts::showInRun(QStringLiteral("Desktop picture set"), VelkToasts::Tone::Success);
    } else if (text == QLatin1String("unsupported")) {
        VelkToasts::showInRun(QStringLiteral("Not available on this device."), VelkToasts::Tone::Warning);
    } else if (text != QLatin1String("cancelled")) {
        // Six is the length of "error:", so "error: disk full" shows "disk full". A bare "error:"
        // or a text not known here leaves the reason empty, and the general message names the file
        // instead. "cancelled" never gets this far, so it brings up no message of its own.
        const QString reason = text.startsWith(QLatin1String("error:")) ? text.mid(6).trimmed() : QString();
        VelkToasts::showInRun(reason.isEmpty() ? QStringLiteral("Could not set %1. Please try again.").arg(baseNameOf(path)) : reason,
              VelkToasts::Tone::Danger);
    }
}

} // namespace parvolan
