#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace parvolan {

// What the status item shows, as the library last described it ("update" on
// "parvolan/menu_bar"), and the texts and menu made from it. Plain values: no window system.
struct StatusDevice {
    QString key;
    QString name;
    QString detail;
    bool canOpen = false;
    bool trouble = false; // reconnecting
};

struct StatusSharing {
    QString address;
    int browsers = 0;
};

struct StatusState {
    bool visible = true;
    QList<StatusDevice> devices;
    QStringList sound;
    std::optional<StatusSharing> sharing;

    // Reads an "update" argument; each key falls back on its own when malformed.
    static StatusState fromUpdate(const QVariant& arguments);

    int browsers() const { return sharing ? sharing->browsers : 0; }
    QString statusText() const;
    QString toolTip() const { return QStringLiteral("Parvolan: ") + statusText(); }

    enum class Badge { None, Filled, Hollow };
    Badge badge() const;
    // Hidden from nearby devices with nothing connected or shared.
    bool looksDisabled() const { return !visible && devices.isEmpty() && !sharing; }
};

// One line of the status menu.
struct StatusMenuEntry {
    enum class Kind { Item, Separator, Section };
    enum class Dot { None, Green, Orange };
    Kind kind = Kind::Item;
    QString title;
    QString subtitle;
    bool enabled = true;
    std::optional<bool> checked; // a check box when set
    QString action;              // what choosing it does; empty for a label
    QString key;                 // the device the action is for
    Dot dot = Dot::None;
    QList<StatusMenuEntry> submenu;
};

// The menu, top to bottom, as it is rebuilt each time it opens.
QList<StatusMenuEntry> buildStatusMenu(const StatusState& state, bool stayConnected, bool keepingAwake);

} // namespace parvolan
