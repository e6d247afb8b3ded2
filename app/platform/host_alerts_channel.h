#pragma once

#include "app/core/notify/desktop_alerts.h"

namespace parvolan {

// The host's alerts on "parvolan/alerts": "show" {"id", "title", "body", "actions": [{"id",
// "label"}], "payload", "urgent", "reply": {"action", "hint"}, "picture": image bytes} and "close" {"id"}. Nothing waits for the host: an alert
// that cannot be shown is only missing from the desktop.
class HostAlertsChannel final : public DesktopAlerts {
public:
    static inline const QString kChannel = QStringLiteral("parvolan/alerts");

    void show(const DesktopAlert& alert) override;
    void close(int id) override;
};

} // namespace parvolan
