import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Cast

// The sheet that picks where a file plays: receivers on this network that fit the mode, own
// devices that take casts, and, while this file is cast, the running cast with its Stop.
Item {
    id: sheet

    property string path: ""
    property bool video: true
    // The viewer's player (to pause here and take over later) and the file's resume key.
    property QtObject localPlayer: null
    property string resumeKey: ""
    // A file that does not play: only the devices it opens on.
    property bool devicesOnly: false
    // What the receiver shows (a song's tag title); the file's name when empty.
    property string title: ""
    signal closed()

    readonly property VelkCastSheetModel model: VelkCastSheetModel {
        path: sheet.path
        video: sheet.video
        localPlayer: sheet.localPlayer
        resumeKey: sheet.resumeKey
        devicesOnly: sheet.devicesOnly
        title: sheet.title
    }

    anchors.fill: parent
    Component.onCompleted: sheet.model.open()
    Component.onDestruction: sheet.model.close()

    // A device row (kind -1) opens the file there; a target row casts to it.
    function pick(id, kind) {
        if (kind < 0)
            sheet.model.openThere(id)
        else
            sheet.model.castTo(id, kind)
        sheet.closed()
    }
    function fit(item) {
        item.width = Qt.binding(() => column.width)
        item.picked.connect(sheet.pick)
    }

    // A tap outside closes the sheet without a choice.
    MouseArea {
        anchors.fill: parent
        onClicked: sheet.closed()
    }
    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.35
    }

    Rectangle {
        id: panel
        objectName: "castSheet"
        width: Math.min(parent.width, 560)
        height: Math.min(parent.height - 40, column.implicitHeight + 40)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        radius: 20
        color: VelkTheme.colors.surfaceRaised
        border.color: VelkTheme.colors.hairline

        MouseArea { anchors.fill: parent }

        Flickable {
            anchors.fill: parent
            anchors.margins: 20
            contentHeight: column.implicitHeight
            clip: true

            Column {
                id: column
                width: parent.width
                spacing: 8

                Text { text: sheet.devicesOnly ? "Open on connected device" : "Cast"; textFormat: Text.PlainText; font.pixelSize: 22; font.weight: Font.DemiBold; color: VelkTheme.colors.text }
                Text {
                    width: parent.width
                    text: sheet.model.fileName
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: VelkTheme.colors.textSecondary
                }

                Rectangle {
                    visible: sheet.model.castingNow
                    width: parent.width
                    height: 52
                    radius: 14
                    color: VelkTheme.colors.surfaceHigh
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        spacing: 10
                        VelkIcon { glyph: VelkIcons.cast; size: 20; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "Casting to " + sheet.model.castingName
                            textFormat: Text.PlainText
                            font.weight: Font.DemiBold
                            color: VelkTheme.colors.text
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    VelkButton {
                        objectName: "castStop"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        tone: "secondary"
                        compact: true
                        text: "Stop"
                        onClicked: { sheet.model.stopCast(); sheet.closed() }
                    }
                }

                Row {
                    visible: sheet.video && !sheet.devicesOnly
                    spacing: 6
                    VelkButton {
                        compact: true
                        tone: sheet.model.mode === 0 ? "primary" : "secondary"
                        text: "Video + sound"
                        onClicked: sheet.model.mode = 0
                    }
                    VelkButton {
                        compact: true
                        tone: sheet.model.mode === 1 ? "primary" : "secondary"
                        text: "Only sound"
                        onClicked: sheet.model.mode = 1
                    }
                    VelkButton {
                        compact: true
                        tone: sheet.model.mode === 2 ? "primary" : "secondary"
                        text: "Only video"
                        onClicked: sheet.model.mode = 2
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: sheet.video && !sheet.devicesOnly
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: sheet.model.modeText
                    color: VelkTheme.colors.textSecondary
                }

                Row {
                    visible: !sheet.devicesOnly
                    spacing: 8
                    Text {
                        textFormat: Text.PlainText
                        text: "TVs and speakers"
                        font.weight: Font.DemiBold
                        color: VelkTheme.colors.text
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    VelkSpinner { visible: sheet.model.busy; size: 14 }
                }
                Repeater {
                    model: sheet.devicesOnly ? [] : sheet.model.outsideRows
                    delegate: VelkCastTargetRow {}
                    onItemAdded: (index, item) => sheet.fit(item)
                }
                Text {
                    textFormat: Text.PlainText
                    visible: sheet.model.note !== "" && !sheet.devicesOnly
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: sheet.model.note
                    color: VelkTheme.colors.textSecondary
                }
                Text {
                    textFormat: Text.PlainText
                    visible: sheet.model.moreText !== "" && !sheet.devicesOnly
                    text: sheet.model.moreText
                    color: VelkTheme.colors.textTertiary
                }

                Text {
                    textFormat: Text.PlainText
                    visible: sheet.model.showOwn
                    text: "Parvolan devices"
                    font.weight: Font.DemiBold
                    color: VelkTheme.colors.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: sheet.model.showOwn && !sheet.devicesOnly ? sheet.model.ownRows : []
                    delegate: VelkCastTargetRow {}
                    onItemAdded: (index, item) => sheet.fit(item)
                }
                Repeater {
                    model: sheet.model.showOwn ? sheet.model.deviceRows : []
                    delegate: VelkCastTargetRow {}
                    onItemAdded: (index, item) => sheet.fit(item)
                }
                Text {
                    textFormat: Text.PlainText
                    visible: sheet.model.showOwn && sheet.model.ownRows.length === 0 && sheet.model.deviceRows.length === 0
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: "Connect a phone or computer in Connect, or switch a browser to Desktop."
                    color: VelkTheme.colors.textSecondary
                }
            }
        }
    }
}
