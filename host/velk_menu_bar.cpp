/*
 * Shows the program's state as a tray icon with a menu and carries the user's choices out. An
 * "update" from the library replaces `m_state`, from which `refresh` draws the icon and tooltip;
 * the menu is built from the same state each time it is about to open. A chosen entry comes back
 * through `choose`, which acts on the window, the stay-connected parts or the state here, or sends
 * a message to the library. Without a tray the channel still answers and `refresh` does nothing.
 */
#include "host/velk_menu_bar.h"

#include "host/velk_awake.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QTextDocument>

namespace parvolan {

namespace {

QIcon dotIcon(StatusMenuEntry::Dot dot) {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Anything but Orange comes out green, so the caller has to leave out entries whose dot is
    // None.
    painter.setBrush(dot == StatusMenuEntry::Dot::Orange ? QColor(0xff, 0x95, 0x00) : QColor(0x34, 0xc7, 0x59));
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    return QIcon(pixmap);
}

void addEntries(QMenu& menu, const QList<StatusMenuEntry>& entries, VelkMenuBar& bar) {
    for (const StatusMenuEntry& entry : entries) {
        if (entry.kind == StatusMenuEntry::Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        if (entry.kind == StatusMenuEntry::Kind::Section) {
            menu.addSection(entry.title);
            continue;
        }
        QAction* action = nullptr;
        if (!entry.submenu.isEmpty()) {
            QMenu* sub = menu.addMenu(entry.title);
            // Nested entries go through the same function, so a submenu may hold separators, ticks
            // and further submenus.
            addEntries(*sub, entry.submenu, bar);
            action = sub->menuAction();
        } else {
            action = menu.addAction(entry.title);
        }
        // Status menus show no second line: the subtitle is the entry's tooltip.
        action->setToolTip(entry.subtitle);
        action->setEnabled(entry.enabled);
        // `checked` is optional: absent makes a plain entry, false a tickable one shown without
        // its tick.
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(*entry.checked);
        }
        if (entry.dot != StatusMenuEntry::Dot::None)
            action->setIcon(dotIcon(entry.dot));
        // An entry with a submenu only opens it, so its own action is not connected. The name and
        // key are copied into the lambda because the entry list is a temporary that is gone before
        // the user clicks. With the bar as context, the connection ends when the bar does.
        if (!entry.action.isEmpty() && entry.submenu.isEmpty()) {
            QObject::connect(action, &QAction::triggered, &bar,
                             [&bar, name = entry.action, key = entry.key] { bar.choose(name, key); });
        }
    }
}

} // namespace

VelkMenuBar::VelkMenuBar(toolkit::BinaryMessenger& messenger, std::function<void()> reveal, std::function<void()> quit,
                         VelkAwake& awake, LoginItems loginItems)
    : m_channel(messenger, QStringLiteral("parvolan/menu_bar"))
    , m_reveal(std::move(reveal))
    , m_quit(std::move(quit))
    , m_awake(awake)
    , m_loginItems(std::move(loginItems))
    , m_self(std::make_shared<VelkMenuBar*>(this)) {
    // The handler holds only a weak pointer to `m_self`, which dies with this object, so a call
    // arriving later is answered as not implemented instead of reaching a destroyed bar.
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<VelkMenuBar*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
            else
                result.notImplemented();
        });
    m_awake.setOnChange([self = std::weak_ptr<VelkMenuBar*>(m_self)] {
        if (const auto alive = self.lock())
            (*alive)->refresh();
    });
    // QMenu is a widget and needs a QApplication; under a plain QCoreApplication or
    // QGuiApplication both pointers stay null, and later code has to test them.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_menu = std::make_unique<QMenu>();
        connect(m_menu.get(), &QMenu::aboutToShow, this, &VelkMenuBar::rebuildMenu);
        m_tray = std::make_unique<QSystemTrayIcon>();
        // The tray icon does not take ownership of the menu. `m_tray` is declared after `m_menu`,
        // so it is destroyed first and never points to a deleted menu.
        m_tray->setContextMenu(m_menu.get());
        rebuildMenu();
        // A click on the icon itself opens the window, as the menu's first command does.
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                choose(QStringLiteral("open"));
        });
        m_tray->show();
    }
    refresh();
}

VelkMenuBar::~VelkMenuBar() {
    // The VelkAwake is only referenced here and may live longer than the bar, so the callback is
    // taken back.
    m_awake.setOnChange({});
}

void VelkMenuBar::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    if (call.method == QLatin1String("update")) {
        m_state = StatusState::fromUpdate(call.arguments);
        refresh();
        result.success();
    } else if (call.method == QLatin1String("stayConnected")) {
        result.success(stayConnected());
    } else if (call.method == QLatin1String("setStayConnected")) {
        const QVariant value = call.argumentMap().value(QStringLiteral("value"));
        // A missing value or one that is not a Boolean counts as false and turns the setting off.
        setStayConnected(value.typeId() == QMetaType::Bool && value.toBool());
        refresh();
        // Answers with the state reached, not the one asked for: if registering at login failed,
        // asking for true gives false.
        result.success(stayConnected());
    } else {
        result.notImplemented();
    }
}

bool VelkMenuBar::stayConnected() const {
    // Each login hook may be left empty, and calling an empty std::function throws, so it is
    // tested before the call.
    return m_awake.keepAwake() && m_loginItems.isRegistered && m_loginItems.isRegistered();
}

void VelkMenuBar::setStayConnected(bool value) {
    m_awake.setKeepAwake(value);
    // Registration is looked up first so that the autostart entry is touched only when it has to
    // change.
    const bool registered = m_loginItems.isRegistered && m_loginItems.isRegistered();
    if (value && !registered && m_loginItems.registerApp)
        m_loginItems.registerApp(); // a failure leaves the answer false; there is no pane to open here
    else if (!value && registered && m_loginItems.unregisterApp)
        m_loginItems.unregisterApp();
}

QList<StatusMenuEntry> VelkMenuBar::menu() const {
    return buildStatusMenu(m_state, stayConnected(), m_awake.awake());
}

void VelkMenuBar::send(const QString& method, const QVariant& arguments) {
    m_channel.invokeMethodDetached(method, arguments);
}

void VelkMenuBar::choose(const QString& action, const QString& key) {
    if (action == QLatin1String("open")) {
        m_reveal();
    } else if (action == QLatin1String("connect")) {
        m_reveal();
        send(action);
    } else if (action == QLatin1String("openDevice")) {
        m_reveal();
        send(action, QVariantMap{{QStringLiteral("key"), key}});
    } else if (action == QLatin1String("disconnect")) {
        send(action, QVariantMap{{QStringLiteral("key"), key}});
    } else if (action == QLatin1String("disconnectAll") || action == QLatin1String("stopSharing") ||
               action == QLatin1String("stopSound")) {
        send(action);
    } else if (action == QLatin1String("flipVisible")) {
        // The state is flipped here at once, so icon, tooltip and menu follow without waiting for
        // an "update"; the library is then told the new value, not that it was flipped.
        m_state.visible = !m_state.visible;
        refresh();
        send(QStringLiteral("setVisible"), QVariantMap{{QStringLiteral("value"), m_state.visible}});
    } else if (action == QLatin1String("flipStayConnected")) {
        const bool registered = m_loginItems.isRegistered && m_loginItems.isRegistered();
        // Turns off only when both parts are on. With the setting on but no autostart entry, the
        // entry was shown as off, so choosing it asks for true and adds what is missing.
        setStayConnected(!m_awake.keepAwake() || !registered);
        refresh();
    } else if (action == QLatin1String("quit")) {
        m_quit();
    }
}

QImage VelkMenuBar::iconImage(const StatusState& state, int height) {
    // The plain icon: two linked rings, drawn in black as a template the desktop may recolour.
    QImage icon(height, height, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        // The inner block ends this painter before the image is returned or drawn into the badged
        // copy.
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, height / 11.0));
        // At height 22 the radius is 5.94 and the centres are at 7.92 and 14.08, so the rings
        // overlap between about 8.1 and 13.9.
        const qreal r = height * 0.27;
        painter.drawEllipse(QPointF(height * 0.36, height * 0.5), r, r);
        painter.drawEllipse(QPointF(height * 0.64, height * 0.5), r, r);
    }
    const StatusState::Badge badge = state.badge();
    if (badge == StatusState::Badge::None)
        return icon;
    QImage badged(height + 3, height, QImage::Format_ARGB32_Premultiplied);
    badged.fill(Qt::transparent);
    QPainter painter(&badged);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, icon);
    // At height 22 the copy is 25 wide and the dot covers 18 to 25 across and 15 to 22 down, the
    // bottom right corner.
    const QRectF dot(badged.width() - 7, height - 7, 7, 7);
    // The dot stands apart from the icon: a ring around it is cleared first.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The filled dot uses the black brush left from clearing. The hollow one is inset by half its
    // 1.5 pen, so both have the same outer size.
    if (badge == StatusState::Badge::Filled) {
        painter.drawEllipse(dot);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 1.5));
        painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    return badged;
}

void VelkMenuBar::refresh() {
    if (!m_tray)
        return;
    const QPixmap pixmap = QPixmap::fromImage(iconImage(m_state));
    QIcon icon;
    icon.addPixmap(pixmap, m_state.looksDisabled() ? QIcon::Disabled : QIcon::Normal);
    if (m_state.looksDisabled()) {
        // A status item has no disabled state of its own: the icon is drawn faded.
        QImage faded = pixmap.toImage();
        QPainter painter(&faded);
        // DestinationIn keeps the icon's colours and scales its alpha by 100/255: an opaque pixel
        // goes from 255 to 100, about 39 percent.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(faded.rect(), QColor(0, 0, 0, 100));
        icon = QIcon(QPixmap::fromImage(faded));
    }
    m_tray->setIcon(icon);
    m_tray->setToolTip(trayToolTip(m_state));
}

QString VelkMenuBar::trayToolTip(const StatusState& state) {
    // Escapes characters such as angle brackets and ampersands and keeps line breaks as markup.
    return Qt::convertFromPlainText(state.toolTip(), Qt::WhiteSpaceNormal);
}

void VelkMenuBar::rebuildMenu() {
    if (!m_menu)
        return;
    // Entries are appended, so without clearing, each opening would list them once more.
    m_menu->clear();
    addEntries(*m_menu, menu(), *this);
}

} // namespace parvolan
