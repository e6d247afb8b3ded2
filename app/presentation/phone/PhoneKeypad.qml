pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The dial pad: the number typed so far, twelve keys, and calling it on the phone (or in
// WhatsApp). Keys of the keyboard type too while it has focus.
FocusScope {
    id: pad

    property CallsPageModel model
    readonly property real key: Math.max(56, Math.min(76, (pad.width - 80) / 3))
    readonly property var keys: [
        ["1", ""], ["2", "ABC"], ["3", "DEF"], ["4", "GHI"], ["5", "JKL"], ["6", "MNO"],
        ["7", "PQRS"], ["8", "TUV"], ["9", "WXYZ"], ["*", ""], ["0", "+"], ["#", ""]
    ]

    onVisibleChanged: if (pad.visible) pad.forceActiveFocus()
    Keys.onPressed: event => {
        const typed = event.text
        if (typed.length === 1 && "0123456789*#+".indexOf(typed) >= 0 && !(event.modifiers & Qt.ControlModifier)) {
            pad.model.press(typed)
            event.accepted = true
        } else if (event.key === Qt.Key_Backspace) {
            pad.model.deleteLast()
            event.accepted = true
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && pad.model.canCall) {
            pad.model.dial(pad.model.typed, pad.model.typed)
            event.accepted = true
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        spacing: 5
        Item {
            width: pad.width - 24
            height: 56
            anchors.horizontalCenter: parent.horizontalCenter
            VelkText {
                objectName: "keypadNumber"
                anchors.centerIn: parent
                width: parent.width - 100
                horizontalAlignment: Text.AlignHCenter
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                role: pad.model.typed === "" ? "title" : "headline"
                color: pad.model.typed === "" ? VelkTheme.colors.textSecondary : VelkTheme.colors.text
                textFormat: Text.PlainText
                text: pad.model.typed === "" ? qsTr("Type a number") : pad.model.typed
            }
            VelkIconButton {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: pad.model.typed !== ""
                iconText: VelkIcons.backspace
                tooltip: qsTr("Delete")
                onClicked: pad.model.deleteLast()
            }
        }
        Grid {
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 3
            rowSpacing: 5
            columnSpacing: 16
            Repeater {
                model: pad.keys
                Rectangle {
                    id: keyCap
                    required property var modelData
                    objectName: "key" + modelData[0]
                    width: pad.key
                    height: pad.key
                    radius: width / 2
                    color: keyMouse.pressed ? Qt.alpha(VelkTheme.colors.text, 0.14) : VelkTheme.colors.surfaceRaised
                    Accessible.role: Accessible.Button
                    Accessible.name: keyCap.modelData[0]
                    Column {
                        anchors.centerIn: parent
                        VelkText {
                            anchors.horizontalCenter: parent.horizontalCenter
                            role: "title"
                            size: 24
                            text: keyCap.modelData[0]
                        }
                        VelkText {
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: keyCap.modelData[1] !== ""
                            role: "meta"
                            size: 9.5
                            font.letterSpacing: 1.2
                            text: keyCap.modelData[1]
                        }
                    }
                    MouseArea {
                        id: keyMouse
                        anchors.fill: parent
                        onClicked: { pad.model.press(keyCap.modelData[0]); pad.forceActiveFocus() }
                        onPressAndHold: if (keyCap.modelData[0] === "0") pad.model.press("+")
                    }
                }
            }
        }
        Item { width: 1; height: 8 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            VelkButton {
                visible: pad.model.whatsapp
                tone: "secondary"
                text: qsTr("WhatsApp")
                actionable: pad.model.canCall
                onClicked: pad.model.callWhatsapp(pad.model.typed, pad.model.typed, false)
            }
            VelkButton {
                objectName: "keypadCall"
                tone: "primary"
                text: qsTr("Call")
                iconText: VelkIcons.call
                actionable: pad.model.canCall
                onClicked: pad.model.dial(pad.model.typed, pad.model.typed)
            }
        }
    }
}
