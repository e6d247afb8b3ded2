#include "app/main/notification_taps_wiring.h"

#include "app/core/notify/notification_taps.h"
#include "app/presentation/browser_sharing/file_server_tap_answer.h"
#include "app/services/file_server/file_server_service.h"

#include <QPointer>

namespace parvolan {

void answerTapsWithoutScreen(NotificationTaps& taps, FileServerService& server) {
    const QPointer<FileServerService> web(&server);
    // No screen is on view, so the storage warning's tap has nothing to open over.
    const FileServerTapAnswer answer({
        .address = [web] { return web ? web->serverUrl().value_or(QString()) : QString(); },
        .copy = &FileServerTapAnswer::copyToClipboard,
        .shown = [] { return false; },
        .openSpacePage = {},
    });
    taps.setLastAnswer([answer](const NotificationTap& tap) { answer.respond(tap); });
}

} // namespace parvolan
