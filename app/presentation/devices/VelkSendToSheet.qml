import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.ConnectKit
import Parvolan.Devices

// The sheet that sends files: the connected devices, then those only heard nearby, then
// "Other apps". Opened through the overlay host with { paths }; closes with { device: id },
// { scan: true }, { share: true }, or null when dismissed. Devices appear and vanish while it
// is open. VelkSendFlow runs what follows the choice.
FocusScope {
    id: sheetBody

    property var sheet: null
    property var paths: []
    // Tests and callers without a hub hand their own.
    property VelkSendToModel targets: VelkSendToModel { paths: sheetBody.paths }

    implicitHeight: column.implicitHeight
    height: implicitHeight

    function pick(result) {
        if (sheetBody.sheet)
            sheetBody.sheet.close(result)
    }

    Column {
        id: column
        x: 20
        width: sheetBody.width - 40
        topPadding: 2
        bottomPadding: 16

        VelkText {
            width: parent.width
            text: sheetBody.targets.title
            role: "title"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        VelkText {
            width: parent.width
            visible: sheetBody.targets.fileName !== ""
            topPadding: 2
            text: sheetBody.targets.fileName
            textFormat: Text.PlainText
            role: "bodySmall"
            color: VelkTheme.colors.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item { width: 1; height: 16 }

        // Nobody to send to yet.
        Column {
            width: parent.width
            visible: sheetBody.targets.empty
            bottomPadding: 16
            spacing: 0
            VelkIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: VelkIcons.devices
                size: 40
                color: VelkTheme.colors.textSecondary
            }
            Item { width: 1; height: 10 }
            VelkText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("No devices yet")
                role: "titleSmall"
            }
            Item { width: 1; height: 4 }
            VelkText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Open Parvolan on the other device, then scan its code.")
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
            }
            Item { width: 1; height: 16 }
            VelkButton {
                objectName: "sendScan"
                width: parent.width
                tone: "primary"
                iconText: VelkIcons.qrCodeScanner
                text: qsTr("Scan")
                onClicked: sheetBody.pick({ scan: true })
            }
        }

        Repeater {
            model: [
                { label: qsTr("Connected"), rows: sheetBody.targets.connected },
                { label: qsTr("Nearby"), rows: sheetBody.targets.nearby },
            ]
            delegate: Column {
                id: section
                required property var modelData
                width: column.width
                visible: modelData.rows.length > 0
                VelkEyebrow { width: parent.width; label: section.modelData.label }
                Item { width: 1; height: 4 }
                Repeater {
                    model: section.modelData.rows
                    delegate: VelkRow {
                        id: targetRow
                        required property var modelData
                        objectName: "send-" + modelData.id
                        width: section.width
                        dense: true
                        leftPadding: 4
                        rightPadding: 4
                        topPadding: 6
                        bottomPadding: 6
                        title: modelData.name
                        opacity: modelData.canReceive ? 1 : 0.45
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name + ", " + modelData.status
                        Accessible.description: modelData.canReceive ? "" : qsTr("Cannot take files")
                        leading: Component {
                            Rectangle {
                                width: 36
                                height: 36
                                radius: 18
                                color: Qt.alpha(VelkDeviceTone.toneOf(targetRow.modelData.id), 0.2)
                                VelkIcon {
                                    anchors.centerIn: parent
                                    glyph: targetRow.modelData.computer ? VelkIcons.computer : VelkIcons.mobile
                                    size: 18
                                    color: VelkDeviceTone.toneOf(targetRow.modelData.id)
                                }
                            }
                        }
                        below: Component {
                            VelkText {
                                text: targetRow.modelData.status
                                role: "bodySmall"
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: VelkTheme.colors[targetRow.modelData.statusTone]
                            }
                        }
                        trailing: Component {
                            VelkIcon {
                                visible: targetRow.modelData.canReceive
                                glyph: targetRow.modelData.connected ? VelkIcons.arrowForward : VelkIcons.link
                                size: 20
                                color: VelkTheme.colors.textSecondary
                            }
                        }
                        onClicked: {
                            if (sheetBody.targets.choose(modelData.id))
                                sheetBody.pick({ device: modelData.id })
                        }
                    }
                }
                Item { width: 1; height: 12 }
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            visible: !sheetBody.targets.empty
            color: VelkTheme.colors.hairline
        }
        Item { width: 1; height: sheetBody.targets.empty ? 0 : 4 }

        VelkRow {
            objectName: "send-other-apps"
            width: parent.width
            dense: true
            leftPadding: 4
            rightPadding: 4
            topPadding: 6
            bottomPadding: 6
            title: qsTr("Other apps")
            Accessible.role: Accessible.Button
            leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.upload } }
            onClicked: sheetBody.pick({ share: true })
        }
    }
}
