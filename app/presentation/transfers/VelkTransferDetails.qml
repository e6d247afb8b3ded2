import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Transfers

// The transfer corner's open form: "Transfers" with the combined speed and a close control,
// then every job, newest first, with its bar, figures and a Stop button while it runs.
FocusScope {
    id: details

    property VelkTransferCornerModel model: null
    property real maxHeight: 600

    height: Math.min(header.height + list.contentHeight + 8, details.maxHeight)

    Item {
        id: header
        width: parent.width
        height: 50
        MouseArea {
            anchors.fill: parent
            onClicked: details.model.toggle()
        }
        VelkText {
            x: 16
            y: 14
            text: qsTr("Transfers")
            role: "titleSmall"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: 12
            spacing: 6
            VelkText {
                anchors.verticalCenter: parent.verticalCenter
                visible: details.model.detailsSpeed !== ""
                text: details.model.detailsSpeed
                role: "label"
                size: 13
                color: VelkTheme.colors.accentText
            }
            Item {
                objectName: "transferClose"
                width: 28
                height: 28
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Close")
                Accessible.onPressAction: details.model.toggle()
                Keys.onReturnPressed: details.model.toggle()
                Keys.onSpacePressed: details.model.toggle()
                VelkIcon {
                    anchors.centerIn: parent
                    glyph: VelkIcons.close
                    size: 16
                    color: VelkTheme.colors.textSecondary
                }
                VelkFocusRing { shown: parent.activeFocus }
            }
        }
    }

    ListView {
        id: list
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        height: Math.min(contentHeight, details.maxHeight - header.height - 8)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: details.model ? details.model.rows : []
        delegate: Item {
            id: job
            required property var modelData
            width: ListView.view.width
            height: jobRow.implicitHeight + 20
            readonly property color endTint: VelkTheme.colors[modelData.tone]

            Row {
                id: jobRow
                x: 12
                y: 10
                width: parent.width - 24
                spacing: 12
                VelkKindTile {
                    size: 40
                    kind: job.modelData.kind
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    width: parent.width - 52 - (stop.visible ? stop.width + 10 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    Item {
                        width: parent.width
                        height: title.height
                        VelkText {
                            id: title
                            width: parent.width - (status.visible ? status.implicitWidth + 8 : 0)
                            text: job.modelData.title
                            textFormat: Text.PlainText
                            role: "label"
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        VelkText {
                            id: status
                            anchors.right: parent.right
                            visible: job.modelData.status !== ""
                            text: job.modelData.status
                            role: "meta"
                            size: 12
                            color: job.modelData.moving ? VelkTheme.colors.text : job.endTint
                        }
                    }
                    Item { width: 1; height: 2 }
                    VelkText {
                        width: parent.width
                        text: job.modelData.subtitle
                        textFormat: Text.PlainText
                        role: "meta"
                        size: 11.5
                        color: VelkTheme.colors.textSecondary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item { width: 1; height: 7 }
                    VelkLiquidBar {
                        width: parent.width
                        height: 6
                        value: job.modelData.bar
                        tint: job.modelData.moving ? "transparent" : job.endTint
                    }
                    Item { width: 1; height: 5 }
                    VelkText {
                        width: parent.width
                        text: job.modelData.detail
                        textFormat: Text.PlainText
                        role: "meta"
                        size: 11.5
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: job.modelData.failed ? VelkTheme.colors.danger : VelkTheme.colors.textTertiary
                    }
                }
                VelkButton {
                    id: stop
                    anchors.verticalCenter: parent.verticalCenter
                    visible: job.modelData.canStop
                    tone: "secondary"
                    small: true
                    text: job.modelData.stopping ? qsTr("Stopping") : qsTr("Stop")
                    actionable: !job.modelData.stopping
                    onClicked: details.model.stop(job.modelData.id)
                }
            }
        }
    }
}
