import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit

// A button that opens a menu under itself. `entries` is called at each press; the chosen
// value arrives through `selected`.
T.AbstractButton {
    id: button

    property var entries: function() { return [] }
    property string title: ""
    property string tooltip: ""
    signal selected(var value)

    // As large as what it shows (the templates leave a button without a size of its own).
    implicitWidth: button.contentItem ? button.contentItem.implicitWidth + button.leftPadding + button.rightPadding : 0
    implicitHeight: button.contentItem ? button.contentItem.implicitHeight + button.topPadding + button.bottomPadding : 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: button.tooltip
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()

    background: Rectangle {
        radius: 10
        color: button.hovered ? VelkTheme.colors.surfaceRaised : "transparent"
        VelkFocusRing { shown: button.visualFocus; radius_: 10 }
    }
    onClicked: {
        const host = VelkOverlays.host
        if (!host)
            return
        host.openMenu(button.entries(), { anchor: host.rectOf(button), title: button.title })
            .then(value => { if (value !== null && value !== undefined) button.selected(value) })
    }
}
