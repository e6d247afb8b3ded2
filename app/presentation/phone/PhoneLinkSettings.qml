import QtQuick
import Parvolan.Kit
import Parvolan.Devices
import Parvolan.Phone

// The notifications card of the settings: whether this computer's notifications go to your
// devices and whether theirs pop up here. Takes no room while the phone link is not running.
Column {
    id: card

    property PhoneLinkSwitches switches: PhoneLinkSwitches {}

    objectName: "phoneLinkSettings"
    visible: card.switches.available
    height: card.visible ? card.implicitHeight : 0
    spacing: 12

    VelkEyebrow { width: card.width; label: qsTr("Notifications") }
    VelkGroup {
        width: card.width
        VelkRow {
            objectName: "sendOwnRow"
            title: qsTr("Send my notifications")
            subtitle: card.switches.allowed
                      ? qsTr("Devices with full access see them; a tap there opens it on this computer.")
                      : qsTr("Allow reading this computer's notifications for Parvolan, then they show on your phone.")
            onClicked: if (card.switches.allowed) card.switches.sendOwn = !card.switches.sendOwn
            // Until the session bus lets this computer's notifications be read there is nothing to
            // switch; this desktop has no settings page that grants it, so no button either.
            trailing: card.switches.allowed ? sendSwitch : null
        }
        VelkRow {
            objectName: "showOthersRow"
            title: qsTr("Show notifications from my devices")
            subtitle: qsTr("They pop up on this computer; a click opens them there.")
            onClicked: card.switches.showOthers = !card.switches.showOthers
            trailing: Component {
                VelkSwitch {
                    objectName: "showOthersSwitch"
                    checked: card.switches.showOthers
                    Accessible.name: qsTr("Show notifications from my devices")
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => card.switches.showOthers)
                        card.switches.showOthers = wanted
                    }
                }
            }
        }
    }
    Component {
        id: sendSwitch
        VelkSwitch {
            objectName: "sendOwnSwitch"
            checked: card.switches.sendOwn
            Accessible.name: qsTr("Send my notifications")
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => card.switches.sendOwn)
                card.switches.sendOwn = wanted
            }
        }
    }
}
