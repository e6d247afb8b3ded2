/*
 * Turns a loosely typed update into a StatusState and derives from it the status sentence, the
 * badge and the menu. Type checks happen once, in fromUpdate, so the later functions can use the
 * state as it is. The menu is a list of plain entries that carry action names and device keys
 * instead of callbacks. Staying connected and keeping awake are not part of the update, so
 * buildStatusMenu takes them as arguments.
 */
#include "host/status_menu.h"

#include <QVariantMap>

namespace parvolan {

namespace {

// The other builders start here or from its result and then set what differs. `checked` stays
// unset, so an entry is no check box unless a caller makes it one.
StatusMenuEntry item(QString title, QString action, bool enabled = true) {
    StatusMenuEntry entry;
    entry.title = std::move(title);
    entry.action = std::move(action);
    entry.enabled = enabled;
    return entry;
}

StatusMenuEntry label(QString title) {
    return item(std::move(title), {}, false);
}

// Only the kind is set, so `enabled` keeps its default of true. Code that walks the entries has to
// look at the kind first.
StatusMenuEntry separator() {
    StatusMenuEntry entry;
    entry.kind = StatusMenuEntry::Kind::Separator;
    return entry;
}

StatusMenuEntry section(QString title) {
    StatusMenuEntry entry = label(std::move(title));
    entry.kind = StatusMenuEntry::Kind::Section;
    return entry;
}

// The row has no action and no key of its own; the choices are in its submenu, and each of those
// carries the device's key so that the action reaches the right device.
StatusMenuEntry deviceRow(const StatusDevice& device) {
    StatusMenuEntry row = item(device.name, {});
    row.subtitle = device.detail;
    row.dot = device.trouble ? StatusMenuEntry::Dot::Orange : StatusMenuEntry::Dot::Green;
    row.submenu << label(device.detail);
    if (device.canOpen) {
        StatusMenuEntry open = item(QStringLiteral("Open its files"), QStringLiteral("openDevice"));
        open.key = device.key;
        row.submenu << open;
    }
    // Added whatever canOpen and trouble say, so a device that is still reconnecting can be
    // dropped too.
    StatusMenuEntry disconnect = item(QStringLiteral("Disconnect"), QStringLiteral("disconnect"));
    disconnect.key = device.key;
    row.submenu << disconnect;
    return row;
}

} // namespace

StatusState StatusState::fromUpdate(const QVariant& arguments) {
    const QVariantMap map = arguments.toMap();
    StatusState state;
    const QVariant visible = map.value(QStringLiteral("visible"));
    // toBool alone would read a missing key as false and show the computer as hidden; anything but
    // a real bool counts as visible.
    state.visible = visible.typeId() == QMetaType::Bool ? visible.toBool() : true;
    const QVariant devices = map.value(QStringLiteral("devices"));
    if (devices.typeId() == QMetaType::QVariantList) {
        for (const QVariant& value : devices.toList()) {
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap device = value.toMap();
            const QVariant key = device.value(QStringLiteral("key"));
            const QVariant name = device.value(QStringLiteral("name"));
            // The key ties actions to the device and the name is its title, so an entry lacking
            // either is skipped while its neighbours are kept.
            if (key.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString)
                continue;
            const auto text = [&](const char* k) {
                const QVariant v = device.value(QLatin1String(k));
                return v.typeId() == QMetaType::QString ? v.toString() : QString();
            };
            // Only a real bool true counts: a missing key or the number 1 reads as false.
            const auto flag = [&](const char* k) {
                const QVariant v = device.value(QLatin1String(k));
                return v.typeId() == QMetaType::Bool && v.toBool();
            };
            // The values follow the declaration order of StatusDevice. Swapping two of the same
            // type, such as canOpen and trouble, would still compile.
            state.devices.append({key.toString(), name.toString(), text("detail"), flag("canOpen"), flag("trouble")});
        }
    }
    const QVariant sound = map.value(QStringLiteral("sound"));
    if (sound.typeId() == QMetaType::QVariantList) {
        QStringList lines;
        bool allText = true;
        for (const QVariant& line : sound.toList()) {
            // Sound lines are taken all or not at all, unlike devices: a list of "Music" and the
            // number 3 leaves `sound` empty. The type is checked because toString would quietly
            // turn the 3 into text.
            allText = allText && line.typeId() == QMetaType::QString;
            lines << line.toString();
        }
        if (allText)
            state.sound = lines;
    } else if (sound.typeId() == QMetaType::QStringList) {
        state.sound = sound.toStringList();
    }
    const QVariant sharing = map.value(QStringLiteral("sharing"));
    if (sharing.typeId() == QMetaType::QVariantMap) {
        const QVariantMap values = sharing.toMap();
        const QVariant address = values.value(QStringLiteral("address"));
        const QVariant browsers = values.value(QStringLiteral("browsers"));
        // Both integer widths are accepted; a double such as 2.0 counts as 0 browsers.
        const bool integer = browsers.typeId() == QMetaType::Int || browsers.typeId() == QMetaType::LongLong;
        // A map is enough to mean that sharing is on. An empty one gives no address and 0
        // browsers, which statusText still tells apart from no sharing at all.
        state.sharing = StatusSharing{address.typeId() == QMetaType::QString ? address.toString() : QString(),
                                      integer ? browsers.toInt() : 0};
    }
    return state;
}

QString StatusState::statusText() const {
    const qsizetype d = devices.size();
    const int b = browsers();
    // Sharing with no devices comes first, so the visible or hidden text below appears only when
    // nothing is shared either.
    if (sharing && d == 0) {
        if (b == 0)
            return QStringLiteral("Sharing in a browser");
        if (b == 1)
            return QStringLiteral("Connected to a browser");
        return QStringLiteral("Connected to %1 browsers").arg(b);
    }
    if (d == 0)
        return visible ? QStringLiteral("Visible to nearby devices") : QStringLiteral("Hidden from nearby devices");
    // A device is named only when it is the sole connection; with a browser beside it the count
    // below is used.
    if (d == 1 && b == 0) {
        const StatusDevice& only = devices.constFirst();
        return (only.trouble ? QStringLiteral("Reconnecting to ") : QStringLiteral("Connected to ")) + only.name;
    }
    // Browsers count as devices here: two devices and one browser give "Connected to 3 devices".
    return QStringLiteral("Connected to %1 devices").arg(d + b);
}

StatusState::Badge StatusState::badge() const {
    // Sharing that no browser has joined yet gives no badge.
    if (devices.isEmpty() && browsers() == 0)
        return Badge::None;
    if (browsers() > 0)
        return Badge::Filled;
    // One device without trouble is enough for Filled; Hollow means that every device is
    // reconnecting and no browser is connected.
    for (const StatusDevice& device : devices) {
        if (!device.trouble)
            return Badge::Filled;
    }
    return Badge::Hollow;
}

QList<StatusMenuEntry> buildStatusMenu(const StatusState& state, bool stayConnected, bool keepingAwake) {
    QList<StatusMenuEntry> menu;
    // The heading: the name, the status, and whether the computer is kept awake.
    menu << label(QStringLiteral("Parvolan")) << label(state.statusText());
    if (keepingAwake)
        menu << label(QStringLiteral("Keeping this computer awake"));
    menu << separator();

    // The same test as for an absent badge: sharing without a browser still lists nothing as
    // connected.
    if (state.devices.isEmpty() && state.browsers() == 0) {
        menu << label(QStringLiteral("No devices connected"));
    } else {
        menu << section(QStringLiteral("Connected"));
        for (const StatusDevice& device : state.devices)
            menu << deviceRow(device);
        if (const int browsers = state.browsers(); browsers > 0) {
            // A browser has no device key, so its row carries the same action as "Connect a
            // device…" and has no submenu.
            StatusMenuEntry row = item(browsers == 1 ? QStringLiteral("1 browser") : QStringLiteral("%1 browsers").arg(browsers),
                                       QStringLiteral("connect"));
            row.subtitle = QStringLiteral("Browsing files on this computer");
            row.dot = StatusMenuEntry::Dot::Green;
            menu << row;
        }
    }
    menu << item(QStringLiteral("Connect a device…"), QStringLiteral("connect")) << separator();

    // The block brings its own closing separator, so leaving it out does not put two separators in
    // a row.
    if (!state.sound.isEmpty()) {
        menu << section(QStringLiteral("Sound"));
        for (const QString& line : state.sound)
            menu << label(line);
        menu << item(QStringLiteral("Stop sound"), QStringLiteral("stopSound")) << separator();
    }

    StatusMenuEntry visible = item(QStringLiteral("Visible nearby"), QStringLiteral("flipVisible"));
    // Assigning false also sets the optional, which gives an unticked check box; leaving it unset
    // would give a plain item.
    visible.checked = state.visible;
    StatusMenuEntry stay = item(QStringLiteral("Stay connected in background"), QStringLiteral("flipStayConnected"));
    stay.checked = stayConnected;
    menu << visible << stay << separator();

    menu << item(QStringLiteral("Open Parvolan"), QStringLiteral("open"));
    // Tests sharing itself, not the browser count, so it can be stopped before a browser has
    // joined.
    if (state.sharing) {
        StatusMenuEntry stop = item(QStringLiteral("Stop sharing in a browser"), QStringLiteral("stopSharing"));
        stop.subtitle = state.sharing->address;
        menu << stop;
    }
    // Stays in the menu but is disabled without devices; connected browsers alone do not enable
    // it.
    menu << item(QStringLiteral("Disconnect all"), QStringLiteral("disconnectAll"), !state.devices.isEmpty());
    menu << separator() << item(QStringLiteral("Quit Parvolan"), QStringLiteral("quit"));
    return menu;
}

} // namespace parvolan
