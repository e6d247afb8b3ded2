#pragma once

#include "app/platform/velk_app_menu.h"
#include "app/presentation/desktop/velk_shell_actions.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class VelkTabs;

// The application menu as the window's menu button offers it. The desktop has no global menu
// bar for us, so the menus of VelkAppMenu open one after another in the kit's menu. Only items
// that something in this window answers are offered: an item whose action is not built yet is
// left out rather than shown doing nothing, and a menu left empty goes with it.
class VelkMenuCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkTabs* tabs READ tabs WRITE setTabs NOTIFY tabsChanged)
    // The file page in front, which runs the menu's file commands: an object with
    // `menuCommandEnabled(command)` and `runMenuCommand(command)`. Without one the file
    // commands are not offered.
    Q_PROPERTY(QObject* fileCommands READ fileCommands WRITE setFileCommands NOTIFY fileCommandsChanged)
public:
    explicit VelkMenuCommands(QObject* parent = nullptr);

    // The shell's intent behind a menu intent, or empty when no shell action answers it.
    static QString shellIntentOf(const QString& menuIntent);
    // The file page's command behind a menu intent and its argument ("newFolder", "paste",
    // "move", ...), or empty when the item is not a file command.
    static QString fileCommandOf(const QString& menuIntent, const QVariant& argument);
    // Whether the window acts on the item now.
    bool offered(const VelkAppMenu::Item& item) const;

    VelkTabs* tabs() const { return m_actions.tabs(); }
    void setTabs(VelkTabs* tabs);
    QObject* fileCommands() const { return m_fileCommands; }
    void setFileCommands(QObject* page);
    VelkAppMenu& appMenu() { return *m_menu; }

    // The first menu: [{ value, label }], the menus that offer something (by name), with
    // "About Parvolan" (value "about") first.
    Q_INVOKABLE QVariantList menus() const;
    // A menu's items as the kit's menu entries: { value: the item's row, label, shortcut,
    // dividerAbove, enabled } with a divider between sections; a file command that does not
    // apply to the page's selection is shown disabled.
    Q_INVOKABLE QVariantList entries(const QString& menu) const;
    // Chooses the item of `row`, as the keyboard shortcut of the same item would.
    Q_INVOKABLE void choose(int row);

signals:
    void tabsChanged();
    void fileCommandsChanged();
    // Parts of the window that live in QML: the search field, the settings (with About).
    void findRequested();
    void aboutRequested();

private:
    void perform(const QString& intent, const QVariant& argument);
    void system(const QString& command);
    bool fileCommandEnabled(const QString& command) const;

    VelkShellActions m_actions;
    QPointer<VelkAppMenu> m_menu;
    QPointer<QObject> m_fileCommands;
};

} // namespace parvolan
