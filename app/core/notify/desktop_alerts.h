#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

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
    // The action among `actions` that takes a typed answer: the person writes it on the alert
    // where the desktop lets them, else in a small window of its own, with `hint` greying the
    // empty field. The text comes back with the tap.
    struct Reply {
        QString action;
        QString hint;
        bool operator==(const Reply&) const = default;
    };
    std::optional<Reply> reply;
    // A picture shown with it (a face, an application's icon), as encoded image bytes; empty: none.
    QByteArray picture;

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
