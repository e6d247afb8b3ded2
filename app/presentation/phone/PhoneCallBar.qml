pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The call in progress on the phone: answer or decline while it rings, else mute, speaker and
// end; it comes and goes as the phone reports the call.
Item {
    id: bar

    property CallsPageModel model
    property string deviceName: ""

    objectName: "callBar"
    visible: bar.model.inCall
    height: bar.model.inCall ? box.height + 12 : 0
    clip: true
    Behavior on height { NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1.0, 0.32, 1.0, 1, 1] } }

    Rectangle {
        id: box
        x: 12
        y: 12
        width: parent.width - 24
        height: inner.height + 28
        radius: 20
        color: VelkTheme.colors.surfaceRaised
        border.width: bar.model.ringing ? 1.5 : 0
        border.color: VelkTheme.colors.accent
        Column {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10
            Row {
                spacing: 12
                PhoneFace { name: bar.model.callWho; size: 44 }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    VelkText { objectName: "callWho"; role: "title"; textFormat: Text.PlainText; text: bar.model.callWho }
                    VelkText {
                        objectName: "callState"
                        role: "meta"
                        color: VelkTheme.colors.textSecondary
                        textFormat: Text.PlainText
                        text: bar.model.callLine
                    }
                }
            }
            Row {
                visible: bar.model.ringing
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 24
                VelkIconButton {
                    objectName: "declineCall"
                    filled: true
                    tint: VelkTheme.colors.danger
                    iconText: VelkIcons.callEnd
                    tooltip: qsTr("Decline")
                    actionable: bar.model.canAnswer
                    onClicked: bar.model.callDo("end")
                }
                VelkIconButton {
                    objectName: "answerCall"
                    filled: true
                    tint: VelkTheme.colors.success
                    iconText: VelkIcons.call
                    tooltip: qsTr("Answer")
                    actionable: bar.model.canAnswer
                    onClicked: bar.model.callDo("answer")
                }
            }
            Row {
                visible: !bar.model.ringing
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 24
                VelkIconButton {
                    objectName: "muteCall"
                    iconText: bar.model.muted ? VelkIcons.micOff : VelkIcons.mic
                    tooltip: bar.model.muted ? qsTr("Unmute") : qsTr("Mute")
                    onClicked: bar.model.toggleMute()
                }
                VelkIconButton {
                    objectName: "speakerCall"
                    filled: bar.model.speaker
                    iconText: VelkIcons.volumeUp
                    tooltip: qsTr("Speaker")
                    onClicked: bar.model.toggleSpeaker()
                }
                VelkIconButton {
                    objectName: "endCall"
                    filled: true
                    tint: VelkTheme.colors.danger
                    iconText: VelkIcons.callEnd
                    tooltip: qsTr("End")
                    onClicked: bar.model.callDo("end")
                }
            }
            VelkText {
                visible: !bar.model.ringing
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                role: "meta"
                size: 11
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.Wrap
                text: qsTr("You talk on %1: Android keeps call sound on the phone.").arg(bar.deviceName)
            }
        }
    }
}
