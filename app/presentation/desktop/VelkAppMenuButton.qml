import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The window's menu button: the application menu (File, Edit, Go, Window and About) in the
// kit's menu. The first menu names the menus; the chosen one opens in its place, each item
// with its keys, and choosing an item does what its shortcut does.
VelkToolButton {
    id: button

    property alias tabs: commands.tabs
    signal findWanted()
    signal aboutWanted()

    objectName: "appMenuButton"
    iconText: VelkIcons.menu
    iconSize: 20
    tooltip: qsTr("Menu")

    VelkMenuCommands {
        id: commands
        fileCommands: VelkMenuTargets.files
        onFindRequested: button.findWanted()
        onAboutRequested: button.aboutWanted()
    }

    // The overlay host is handed over as a plain Item; the linter does not know its menu function.
    function menuOn(host, entries, options) {
        return host.openMenu(entries, options)
    }
    function anchorOn(host) {
        return host.rectOf(button)
    }
    function openMenu(name) {
        const host = VelkOverlays.host
        if (!host)
            return
        button.menuOn(host, commands.entries(name), { anchor: button.anchorOn(host), title: name }).then(row => {
            if (row !== null && row !== undefined)
                commands.choose(row)
        })
    }

    onClicked: {
        const host = VelkOverlays.host
        if (!host)
            return
        button.menuOn(host, commands.menus(), { anchor: button.anchorOn(host) }).then(choice => {
            if (choice === "about")
                button.aboutWanted()
            else if (choice !== null && choice !== undefined)
                button.openMenu(choice)
        })
    }
}
