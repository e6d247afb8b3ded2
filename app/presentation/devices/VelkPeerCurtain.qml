import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// Covers one connected device's files page while its link is in trouble: says what is
// happening, counts the seconds of a reconnection and offers Retry, Reconnect and Back.
// `restored` tells the page to reload when the link comes back.
Item {
    id: curtain

    property alias fingerprint: state.fingerprint
    property alias onScreen: state.onScreen
    default property alias content: holder.data
    readonly property string trouble: state.trouble
    signal restored()
    signal back()

    function toneColor() {
        const colors = VelkTheme.colors
        const t = state.trouble
        return t === "reconnecting" ? colors.warning : t === "lost" ? colors.danger
             : t === "back" ? colors.success : colors.textSecondary
    }

    VelkPeerCurtainState {
        id: state
        onRestored: curtain.restored()
    }

    Item {
        id: holder
        anchors.fill: parent
        Accessible.ignored: state.trouble !== "none"
    }

    Rectangle {
        id: layer
        anchors.fill: parent
        visible: opacity > 0
        opacity: state.trouble === "none" ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(state.trouble === "none" ? 180 : 260) } }
        color: Qt.alpha(VelkTheme.colors.background, VelkTheme.colors.isDark ? 0.9 : 0.86)

        // Nothing under the curtain takes a tap while it shows.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true }

        Column {
            anchors.centerIn: parent
            width: Math.min(400, parent.width - 56)
            spacing: 0
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 104
                height: 104
                VelkCheckBurst { visible: state.trouble === "back"; anchors.centerIn: parent; size: 86; tint: curtain.toneColor() }
                Rectangle {
                    visible: state.trouble !== "back"
                    anchors.fill: parent
                    radius: 52
                    color: Qt.alpha(curtain.toneColor(), 0.14)
                    border.width: 1
                    border.color: Qt.alpha(curtain.toneColor(), 0.3)
                    VelkIcon {
                        anchors.centerIn: parent
                        glyph: state.trouble === "reconnecting" ? VelkIcons.sync : VelkIcons.close
                        size: 46
                        color: curtain.toneColor()
                    }
                }
            }
            Item { width: 1; height: 26 }
            VelkText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                role: "title"
                wrapMode: Text.Wrap
                maximumLineCount: 3
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                text: state.trouble === "lost" ? qsTr("%1 disconnected").arg(state.name)
                    : state.trouble === "gone" ? qsTr("%1 is not connected").arg(state.name)
                    : state.trouble === "back" ? qsTr("Back online")
                    : qsTr("Reconnecting to %1").arg(state.name)
            }
            Item { width: 1; height: 8 }
            VelkText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                role: "body"
                wrapMode: Text.Wrap
                maximumLineCount: 4
                color: VelkTheme.colors.textSecondary
                text: state.trouble === "lost"
                      ? qsTr("The connection ended, so its files can't open right now. Reconnect to pick up where you left off.")
                    : state.trouble === "gone" ? qsTr("Connect it again to browse its files.")
                    : state.trouble === "back" ? qsTr("%1 answered. Its files are coming back.").arg(state.name)
                    : qsTr("Its files come back on their own as soon as it answers. Keep both devices on the same Wi-Fi.")
            }
            Item { visible: state.trouble === "reconnecting" && state.elapsed !== ""; width: 1; height: 14 }
            Rectangle {
                visible: state.trouble === "reconnecting" && state.elapsed !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: elapsed.implicitWidth + 24
                height: elapsed.implicitHeight + 12
                radius: 999
                color: Qt.alpha(curtain.toneColor(), 0.12)
                border.width: 1
                border.color: Qt.alpha(curtain.toneColor(), 0.3)
                VelkText {
                    id: elapsed
                    anchors.centerIn: parent
                    text: state.elapsed
                    role: "meta"
                    size: 12
                    color: curtain.toneColor()
                }
            }
            Item { visible: state.trouble !== "back"; width: 1; height: 28 }
            Column {
                visible: state.trouble !== "back"
                width: parent.width
                spacing: 10
                VelkButton {
                    visible: state.trouble === "reconnecting"
                    width: parent.width
                    text: qsTr("Retry now")
                    loading: state.retryBusy
                    onClicked: state.retry()
                }
                VelkButton {
                    visible: state.trouble === "lost"
                    width: parent.width
                    text: qsTr("Reconnect")
                    loading: state.reconnectBusy
                    onClicked: state.reconnect()
                }
                VelkButton {
                    width: parent.width
                    text: qsTr("Back to devices")
                    tone: state.trouble === "gone" ? "primary" : "secondary"
                    onClicked: curtain.back()
                }
            }
        }
    }
}
