import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// The "Connection" block of the settings: being visible nearby, staying connected in the
// background, and the devices that are always allowed, each with Remove.
Column {
    id: block

    // Tests hand their own state.
    property VelkConnectionSettingsState state: VelkConnectionSettingsState {}

    spacing: 0

    VelkGroup {
        width: block.width
        VelkRow {
            objectName: "visibleRow"
            title: qsTr("Visible nearby")
            subtitle: qsTr("Devices on this Wi-Fi can find this computer.")
            enabled: !block.state.visibleBusy
            onClicked: block.state.setVisible(!block.state.visible)
            leading: Component {
                VelkGlyph {
                    size: 36
                    iconText: block.state.visible ? VelkIcons.visibility : VelkIcons.visibilityOff
                    tint: block.state.visible ? VelkTheme.colors.success : VelkTheme.colors.textSecondary
                }
            }
            trailing: Component {
                VelkSwitch {
                    checked: block.state.visible
                    enabled: !block.state.visibleBusy
                    Accessible.name: qsTr("Visible nearby")
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => block.state.visible)
                        block.state.setVisible(wanted)
                    }
                }
            }
        }
        VelkRow {
            objectName: "stayRow"
            title: qsTr("Stay connected in background")
            subtitle: qsTr("Your devices connect by themselves, even with Parvolan closed.")
            onClicked: block.state.setStay(!block.state.stay)
            leading: Component {
                VelkGlyph {
                    size: 36
                    iconText: VelkIcons.allInclusive
                    tint: block.state.stay ? VelkTheme.colors.success : VelkTheme.colors.textSecondary
                }
            }
            trailing: Component {
                VelkSwitch {
                    checked: block.state.stay
                    Accessible.name: qsTr("Stay connected in background")
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => block.state.stay)
                        block.state.setStay(wanted)
                    }
                }
            }
        }
    }

    VelkText {
        visible: block.state.error !== ""
        topPadding: 8
        width: block.width
        text: block.state.error
        role: "bodySmall"
        wrapMode: Text.WordWrap
        maximumLineCount: 3
        color: VelkTheme.colors.warning
    }

    Item { width: 1; height: 18 }
    VelkEyebrow { label: qsTr("Always allowed") }
    Item { width: 1; height: 8 }

    VelkText {
        visible: block.state.allowed.length === 0
        width: block.width
        text: qsTr("None yet. A device you always allow connects by itself and shows here.")
        role: "bodySmall"
        wrapMode: Text.WordWrap
        maximumLineCount: 3
        color: VelkTheme.colors.textSecondary
    }
    VelkGroup {
        visible: block.state.allowed.length > 0
        width: block.width
        Repeater {
            model: block.state.allowed
            delegate: VelkRow {
                id: allowedRow
                required property var modelData
                title: allowedRow.modelData.name
                subtitle: allowedRow.modelData.subtitle
                tappable: false
                leading: Component {
                    VelkGlyph { size: 36; iconText: VelkIcons.verifiedUser; tint: VelkTheme.colors.success }
                }
                trailing: Component {
                    VelkButton {
                        text: qsTr("Remove")
                        tone: "ghost"
                        compact: true
                        Accessible.name: qsTr("Remove %1").arg(allowedRow.modelData.name)
                        onClicked: block.state.removeDevice(allowedRow.modelData.id)
                    }
                }
            }
        }
    }
}
