/*
 * Answers a notification tap by its payload first and by its action second. What it does to the
 * outside goes through the hooks given at construction, and each hook is tested before use, so an
 * empty one turns its part into nothing.
 */
#include "app/presentation/browser_sharing/file_server_tap_answer.h"

#include "app/core/log/logging_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace parvolan {

namespace {

const QString kFileServerScreenTag = QStringLiteral("FileServerScreen");

} // namespace

FileServerTapAnswer::FileServerTapAnswer(Hooks hooks)
    : m_hooks(std::move(hooks)) {}

void FileServerTapAnswer::copyToClipboard(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void FileServerTapAnswer::respond(const NotificationTap& tap) const {
    // The payload decides here, whatever the action is, and the return keeps such a tap from the
    // action branches below.
    if (tap.payload == u"space") {
        // The storage warning's tap: only a screen still on view opens the page over itself.
        if (m_hooks.shown && m_hooks.shown() && m_hooks.openSpacePage)
            m_hooks.openSpacePage();
        return;
    }
    LoggingService::info(QStringLiteral("🔥 FOREGROUND Notification response received: actionId=%1, payload=%2")
                             .arg(tap.actionId, tap.payload),
                         kFileServerScreenTag);
    if (tap.actionId == u"copy_ip") {
        // The address is read at the moment of the tap, so it is the current one and not that of
        // when the notification was shown.
        const QString url = m_hooks.address ? m_hooks.address() : QString();
        if (!url.isEmpty() && m_hooks.copy) {
            m_hooks.copy(url);
            LoggingService::info(QStringLiteral("Copying link to clipboard: ") + url, kFileServerScreenTag);
        }
    } else if (tap.actionId.isEmpty()) {
        LoggingService::info(QStringLiteral("Notification body tapped (no action)"), kFileServerScreenTag);
    } else {
        LoggingService::info(QStringLiteral("Unknown notification action: ") + tap.actionId, kFileServerScreenTag);
    }
    LoggingService::info(QStringLiteral("Notification tap handled"), kFileServerScreenTag);
}

} // namespace parvolan
