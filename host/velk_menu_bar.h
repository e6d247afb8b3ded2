#pragma once

#include "host/native_registry.h"
#include "host/status_menu.h"
#include "toolkit/method_channel.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace parvolan {

class VelkAwake;

// The status item (a StatusNotifierItem through QSystemTrayIcon) and its menu. The library
// keeps the content current with "update" on "parvolan/menu_bar"; the user's choices go back
// on the same channel without waiting. It is the way back to the window while it is hidden.
class VelkMenuBar : public QObject, public NativeFeature {
    Q_OBJECT
public:
    // Turning launch at login on and off, and whether it is on (the autostart entry).
    struct LoginItems {
        std::function<bool()> isRegistered;
        std::function<bool()> registerApp;
        std::function<void()> unregisterApp;
    };

    VelkMenuBar(toolkit::BinaryMessenger& messenger, std::function<void()> reveal, std::function<void()> quit,
                VelkAwake& awake, LoginItems loginItems);
    ~VelkMenuBar() override;

    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    const StatusState& state() const { return m_state; }
    // Keep-awake setting on and launch at login on.
    bool stayConnected() const;
    void setStayConnected(bool value);

    // The menu as it opens now.
    QList<StatusMenuEntry> menu() const;
    // What choosing an entry does; `key` is the device of a device row's entry.
    void choose(const QString& action, const QString& key = {});

    // Redraws the icon and the tooltip from the state (the tray, when the desktop has one).
    void refresh();

    // The icon drawn for the state: the plain icon, or a copy 3 wider with a badge dot.
    static QImage iconImage(const StatusState& state, int height = 22);
    // The tooltip as the tray is given it: the desktop reads a tooltip as markup when it may be,
    // and a device's name is outside text, so the whole text is made a paragraph of its characters.
    static QString trayToolTip(const StatusState& state);

private:
    void send(const QString& method, const QVariant& arguments = {});
    void rebuildMenu();

    toolkit::MethodChannel m_channel;
    std::function<void()> m_reveal;
    std::function<void()> m_quit;
    VelkAwake& m_awake;
    LoginItems m_loginItems;
    StatusState m_state;
    std::shared_ptr<VelkMenuBar*> m_self;
    // Only with a widget application and a desktop that shows status items.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace parvolan
