import QtQuick
import Parvolan.Kit
import Parvolan.Devices
import Parvolan.Screen

// The switch reaches the card from inside its component; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// Whether a device that watches this computer's screen may also work it. Off until the owner
// turns it on; turning it off stops the very next click.
Column {
    id: card

    property VelkRemoteControl control: VelkRemoteControl {}

    objectName: "screenSettings"
    visible: card.control.available
    height: card.visible ? card.implicitHeight : 0
    spacing: 12

    VelkEyebrow { width: card.width; label: "Accessibility" }
    VelkGroup {
        width: card.width
        VelkRow {
            objectName: "remoteControlRow"
            title: card.control.label
            subtitle: "A device you let see this screen can also click, scroll and type on it."
            onClicked: card.control.on = !card.control.on
            trailing: Component {
                VelkSwitch {
                    objectName: "remoteControlSwitch"
                    checked: card.control.on
                    Accessible.name: card.control.label
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => card.control.on)
                        card.control.on = wanted
                    }
                }
            }
        }
    }
}
