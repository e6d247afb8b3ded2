import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Cast

// Casting above every page: the corner pill of the running cast (hidden while an overlay shows
// it) with its sheet of controls, the cast sheet when a player asks for it, and on this side of
// a cast from another own device, the owner's question and the receiver screen.
Item {
    id: castLayer
    anchors.fill: parent
    // The desktop shell, handed over by the root view: the receiver screen keeps its bar below
    // the strip of the window's buttons. Untyped, as the cast module does not import the shell.
    property var shell: null

    VelkCastControlsModel {
        id: corner
        tellsNotices: true
    }
    VelkCastHereModel { id: here }

    Connections {
        target: VelkCastSheets
        function onOpenRequested(path, video, player, resumeKey, title) {
            sheetLoader.title = title
            sheetLoader.path = path
            sheetLoader.video = video
            sheetLoader.localPlayer = player
            sheetLoader.resumeKey = resumeKey
            sheetLoader.devicesOnly = false
            sheetLoader.active = true
        }
        function onOpenOnDeviceRequested(path) {
            sheetLoader.title = ""
            sheetLoader.path = path
            sheetLoader.video = false
            sheetLoader.localPlayer = null
            sheetLoader.resumeKey = ""
            sheetLoader.devicesOnly = true
            sheetLoader.active = true
        }
    }

    // The pill.
    Rectangle {
        id: pill
        objectName: "castCorner"
        x: 20
        y: corner.cornerVisible && !cornerSheet.visible ? castLayer.height - 104 - height : castLayer.height + 80
        Behavior on y {
            NumberAnimation {
                duration: VelkTheme.motion.scaled(260)
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
            }
        }
        visible: corner.active
        height: 44
        width: pillRow.implicitWidth + 18
        radius: height / 2
        color: VelkTheme.colors.surfaceRaised
        border.color: VelkTheme.colors.hairline
        MouseArea {
            anchors.fill: parent
            onClicked: cornerSheet.visible = true
        }
        Row {
            id: pillRow
            anchors.verticalCenter: parent.verticalCenter
            x: 14
            spacing: 10
            VelkIcon { glyph: VelkIcons.cast; size: 18; color: VelkTheme.colors.accent; anchors.verticalCenter: parent.verticalCenter }
            Text {
                width: Math.min(implicitWidth, 200)
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: corner.targetName + " · " + corner.title
                color: VelkTheme.colors.text
                anchors.verticalCenter: parent.verticalCenter
            }
            VelkIconButton {
                iconText: corner.playing ? VelkIcons.pause : VelkIcons.playArrow
                tooltip: corner.playing ? "Pause" : "Play"
                onClicked: corner.toggle()
            }
            VelkIconButton {
                objectName: "castCornerStop"
                iconText: VelkIcons.stop
                tooltip: "Stop casting"
                onClicked: corner.stop(false)
            }
        }
    }

    // The corner's sheet: the receiver and the controls; it closes when the cast is over.
    Item {
        id: cornerSheet
        anchors.fill: parent
        visible: false
        onVisibleChanged: if (visible && !corner.cornerVisible) visible = false
        MouseArea { anchors.fill: parent; onClicked: cornerSheet.visible = false }
        Rectangle {
            width: Math.min(parent.width, 560)
            height: sheetColumn.implicitHeight + 40
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            radius: 20
            color: VelkTheme.colors.surfaceRaised
            MouseArea { anchors.fill: parent }
            Column {
                id: sheetColumn
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: corner.words
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    color: VelkTheme.colors.text
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: corner.title
                    textFormat: Text.PlainText
                    color: VelkTheme.colors.textSecondary
                }
                VelkCastControls {
                    width: parent.width
                    model: corner
                }
            }
        }
    }
    Connections {
        target: corner
        function onChanged() {
            if (cornerSheet.visible && !corner.cornerVisible)
                cornerSheet.visible = false
        }
    }

    Loader {
        id: sheetLoader
        property string path: ""
        property bool video: true
        property QtObject localPlayer: null
        property string resumeKey: ""
        property bool devicesOnly: false
        property string title: ""
        anchors.fill: parent
        active: false
        sourceComponent: VelkCastSheet {}
        onLoaded: {
            sheetLoader.item.path = sheetLoader.path
            sheetLoader.item.video = sheetLoader.video
            sheetLoader.item.localPlayer = sheetLoader.localPlayer
            sheetLoader.item.resumeKey = sheetLoader.resumeKey
            sheetLoader.item.devicesOnly = sheetLoader.devicesOnly
            sheetLoader.item.title = sheetLoader.title
            sheetLoader.item.closed.connect(() => sheetLoader.active = false)
        }
    }

    // The receiver screen of a cast another own device sent here. Made only while such a cast
    // is here: its player opens the sound device, which a window without a cast must not hold.
    Loader {
        anchors.fill: parent
        active: here.active
        sourceComponent: VelkCastHereScreen {
            // The layer's model and shell, reached from inside this component by their ids.
            // qmllint disable unqualified
            cast: here
            safeTop: castLayer.shell ? castLayer.shell.frameTop : 0
            // qmllint enable unqualified
        }
    }

    // The owner's question.
    Rectangle {
        objectName: "castQuestion"
        visible: here.asking
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        height: questionColumn.implicitHeight + 40
        radius: 20
        color: VelkTheme.colors.surfaceRaised
        border.color: VelkTheme.colors.hairline
        Column {
            id: questionColumn
            anchors.fill: parent
            anchors.margins: 20
            spacing: 14
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: here.askText
                color: VelkTheme.colors.text
            }
            Row {
                spacing: 10
                VelkButton { objectName: "castDecline"; tone: "secondary"; compact: true; text: "Don't allow"; onClicked: here.answer(false) }
                VelkButton { objectName: "castAllow"; compact: true; text: "Allow"; onClicked: here.answer(true) }
            }
        }
    }
}
