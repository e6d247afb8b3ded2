/*
 * Hands one local path to the desktop by three routes: a helper process for opening, a bus call
 * nobody waits on for revealing, and a blocking bus call for the background. The two bus closures
 * hold their own copy of the connection, so they stay usable after onBus returns. Only opening
 * reports through a callback, decided by whichever comes first in openWithLauncher: exit, failed
 * start or timer. mustRevealInsteadOfOpen is not consulted on the way, so a caller has to ask it
 * before choosing to open.
 */
#include "host/desktop_actions.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace parvolan {

namespace {

// Bounds the wait for the background call; when it runs out, Qt returns an error message, handled
// like any other failure.
constexpr int kCallTimeoutMs = 3000;
// Long enough for xdg-open to look through the desktop's applications and give up.
constexpr std::chrono::milliseconds kOpenerSettle{4000};

} // namespace

DesktopActions DesktopActions::onBus(QDBusConnection bus) {
    DesktopActions actions;
    actions.open = [](const QString& path, std::function<void(bool)> answer) {
        const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (launcher.isEmpty()) {
            // Here the answer comes before `open` returns, so callers must be ready for that as
            // well as for a later one.
            answer(QDesktopServices::openUrl(QUrl::fromLocalFile(path)));
            return;
        }
        openWithLauncher(launcher, path, kOpenerSettle, std::move(answer));
    };
    actions.reveal = [bus](const QString& path) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // The method takes URIs, not paths: a space in a file name travels as %20.
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Whatever the file manager then does, the item was handed over.
        QDBusConnection(bus).asyncCall(call);
    };
    actions.setWallpaper = [bus](const QString& path) -> std::optional<QString> {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Wallpaper"), QStringLiteral("SetWallpaperURI"));
        const QVariantMap options = {{QStringLiteral("show-preview"), false},
                                     {QStringLiteral("set-on"), QStringLiteral("background")}};
        call << QString() << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) << options;
        // Block runs no event loop, so this thread handles nothing else until the reply or the
        // timeout.
        const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return std::nullopt;
    };
    return actions;
}

void openWithLauncher(const QString& launcher, const QString& path, std::chrono::milliseconds settle,
                      std::function<void(bool taken)> answer) {
    // The handlers below each copy this closure, so the flag is shared: an opener that exits a
    // minute after a 4 second settle finds it set, and its exit code is dropped.
    auto once = [answered = std::make_shared<bool>(false), answer = std::move(answer)](bool taken) {
        if (!std::exchange(*answered, true))
            answer(taken);
    };
    // Owned by the application, not by the call: the opener may run as long as the application
    // it started, and goes when it ends.
    auto* process = new QProcess(QCoreApplication::instance());
    // The application inherits the opener's streams: none of them may be a pipe that closes
    // under it when the opener goes.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, once](int code, QProcess::ExitStatus status) {
        once(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    // A failed start emits no `finished`, so it answers and cleans up here; after a crash
    // `finished` follows and does both.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, once](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        once(false);
        process->deleteLater();
    });
    // With the process as context, the timer is dropped once the process is deleted. It only
    // answers and leaves the opener running.
    QTimer::singleShot(settle, process, [once] { once(true); });
    process->start(launcher, {path});
}

bool mustRevealInsteadOfOpen(const QString& path) {
    const QFileInfo info(path);
    // Must come first: folders normally carry the execute bit and would otherwise count as
    // programs.
    if (info.isDir())
        return false;
    if (path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) || info.isExecutable())
        return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* risky : {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                              "application/x-shellscript", "application/x-msdownload", "application/x-ms-dos-executable",
                              "application/vnd.appimage", "application/x-perl", "text/x-python", "application/x-ruby"}) {
        // Also matches types derived from a listed one.
        if (type.inherits(QLatin1String(risky)))
            return true;
    }
    return false;
}

} // namespace parvolan
