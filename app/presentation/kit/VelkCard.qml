import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme

// A rounded surface with a hairline edge. With `tappable` it is a button that presses in
// slightly and emits `clicked`.
T.AbstractButton {
    id: card

    property bool tappable: false
    property color fill: VelkTheme.colors.surface
    default property alias body: holder.data

    padding: 16
    focusPolicy: card.tappable ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: card.tappable
    implicitWidth: holder.childrenRect.width + leftPadding + rightPadding
    implicitHeight: holder.childrenRect.height + topPadding + bottomPadding
    scale: card.down && card.tappable ? 0.975 : 1
    Behavior on scale {
        enabled: !VelkTheme.motion.animationsDisabled
        SpringAnimation { spring: 9; damping: 0.62; epsilon: 0.002 }
    }
    Accessible.role: card.tappable ? Accessible.Button : Accessible.Pane
    Accessible.ignored: false

    background: Rectangle {
        radius: 20
        color: card.fill
        border.width: 1
        border.color: VelkTheme.colors.hairline
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: VelkTheme.colors.text
            opacity: card.tappable && card.down ? 0.06 : 0
        }
        VelkFocusRing { shown: card.visualFocus; radius_: 20 }
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
