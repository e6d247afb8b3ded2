#include "host/desktop_actions.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

namespace parvolan {

namespace {

constexpr int kCallTimeoutMs = 3000;

} // namespace

DesktopActions DesktopActions::onBus(QDBusConnection bus) {
    DesktopActions actions;
    actions.open = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    actions.reveal = [bus](const QString& path) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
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
        const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return std::nullopt;
    };
    return actions;
}

bool mustRevealInsteadOfOpen(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return false;
    if (path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) || info.isExecutable())
        return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* risky : {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                              "application/x-shellscript", "application/x-msdownload", "application/x-ms-dos-executable",
                              "application/vnd.appimage", "application/x-perl", "text/x-python", "application/x-ruby"}) {
        if (type.inherits(QLatin1String(risky)))
            return true;
    }
    return false;
}

} // namespace parvolan
