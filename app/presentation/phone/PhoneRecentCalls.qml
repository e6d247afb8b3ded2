pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The phone's call history, in its order.
Item {
    id: recent

    property CallsPageModel model

    PhoneBlock {
        anchors.fill: parent
        visible: recent.model.recentTitle !== "" || !recent.model.logLoaded
        loading: recent.model.recentTitle === "" && !recent.model.logLoaded
        title: recent.model.recentTitle
        body: recent.model.recentText
        iconText: VelkIcons.history
    }
    ListView {
        objectName: "callLog"
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        visible: recent.model.recentTitle === "" && recent.model.logLoaded
        clip: true
        model: recent.model.log
        delegate: Item {
            id: row
            required property var modelData
            width: ListView.view.width
            height: 58
            PhoneFace { x: 14; anchors.verticalCenter: parent.verticalCenter; name: row.modelData.who; size: 36 }
            Column {
                x: 62
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - buttons.width - 12
                VelkText {
                    width: parent.width
                    role: "titleSmall"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    text: row.modelData.who
                }
                Row {
                    spacing: 4
                    VelkIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 14
                        glyph: row.modelData.kind === "out" ? VelkIcons.callMade
                             : row.modelData.missed ? VelkIcons.callMissed : VelkIcons.callReceived
                        color: row.modelData.missed ? VelkTheme.colors.danger : VelkTheme.colors.textSecondary
                    }
                    VelkText {
                        objectName: "callLine"
                        role: "meta"
                        color: VelkTheme.colors.textSecondary
                        text: row.modelData.line
                    }
                }
            }
            PhoneCallButtons {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                model: recent.model
                number: row.modelData.number
                label: row.modelData.who
                whatsapp: recent.model.whatsapp
            }
        }
    }
}
