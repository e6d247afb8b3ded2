#pragma once

#include <QList>
#include <QString>

namespace parvolan {

// One of this program's alerts on the desktop, under an id of the caller's choosing: a later
// alert under the same id replaces it. A tap on it (`actionId` empty for the alert itself)
// comes back through the notification taps with `payload`.
struct DesktopAlert {
    struct Action {
        QString id;
        QString label;
        bool operator==(const Action&) const = default;
    };

    int id = 0;
    QString title;
    QString body;
    QList<Action> actions;
    QString payload;
    // Wants the person now (an incoming call): shown above other alerts where the desktop can.
    bool urgent = false;

    bool operator==(const DesktopAlert&) const = default;
};

// Where this program's alerts are shown and taken away.
class DesktopAlerts {
public:
    virtual ~DesktopAlerts() = default;
    virtual void show(const DesktopAlert& alert) = 0;
    virtual void close(int id) = 0;
};

} // namespace parvolan
