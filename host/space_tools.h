#pragma once

#include "host/desktop_notification.h"
#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <QVariantMap>

#include <memory>

namespace parvolan {

// Answers the disk space cleaner on "parvolan/space": how full the desktop Trash is, emptying
// it, the low-storage notification ("showAlert"), and fixed answers for what only the phone
// build does. Never answers an error.
class SpaceTools : public NativeFeature {
public:
    // `trashFolder` is the freedesktop home Trash ($XDG_DATA_HOME/Trash).
    // The alert is shown on `bus`'s notification service.
    explicit SpaceTools(toolkit::BinaryMessenger& messenger, QString trashFolder = defaultTrashFolder(),
                        QDBusConnection bus = QDBusConnection::sessionBus());

    static void handle(const QString& trashFolder, const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    // {"count", "bytes"} of the Trash's top-level items, or {"count": -1} when it cannot be read.
    static QVariantMap trashSummary(const QString& trashFolder);
    // Deletes every item and its record; true when nothing was left behind.
    static bool emptyTrash(const QString& trashFolder);

    static QString defaultTrashFolder();

private:
    // Shows the cleaner's notification; its taps go to the library on "parvolan/notifications"
    // with the payload it was shown with.
    void showAlert(const QVariantMap& arguments);

    toolkit::MethodChannel m_channel;
    toolkit::MethodChannel m_taps;
    // Made on the first alert: most runs never show one.
    QDBusConnection m_bus;
    std::unique_ptr<DesktopNotification> m_alert;
    QString m_alertPayload;
};

} // namespace parvolan
