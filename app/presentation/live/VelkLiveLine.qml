import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// One line naming every device with something live, and "Stop all". Takes no room when
// nothing is live.
Item {
    id: line

    VelkLiveLineModel { id: lineModel }
    readonly property bool shown: lineModel.names.length > 0

    objectName: "liveLine"
    visible: line.shown
    implicitHeight: line.shown ? card.implicitHeight : 0
    clip: true
    Behavior on implicitHeight {
        enabled: !VelkTheme.motion.animationsDisabled
        NumberAnimation { duration: VelkTheme.motion.scaled(260); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }

    Rectangle {
        id: card
        objectName: "liveLineCard"
        anchors.bottom: parent.bottom
        width: line.width
        implicitHeight: Math.max(words.implicitHeight, stopAll.implicitHeight) + 8 + below.shownHeight
        radius: 20
        color: VelkTheme.colors.surface
        border.width: 1
        border.color: VelkTheme.colors.hairline
        Row {
            id: top
            x: 12
            y: 4
            height: Math.max(words.implicitHeight, stopAll.implicitHeight)
            width: card.width - 12 - 4
            spacing: 8
            VelkSoundBars {
                anchors.verticalCenter: parent.verticalCenter
                size: 16
                tone: "sound"
            }
            VelkText {
                id: words
                objectName: "liveLineText"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 24 - stopAll.width - 16
                size: 13
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: lineModel.text
            }
            VelkButton {
                id: stopAll
                objectName: "liveLineStopAll"
                anchors.verticalCenter: parent.verticalCenter
                compact: true
                tone: "ghost"
                text: qsTr("Stop all")
                loading: lineModel.stopping
                onClicked: lineModel.stopAll()
            }
        }
        // What a feature adds under the line (the volume of every speaker, say), registered as
        // "liveLine/below".
        Loader {
            id: below
            readonly property url file: VelkDesktopRegistry.optionalPage("liveLine/below")
            readonly property var added: below.item
            readonly property real shownHeight: below.added !== null && !below.added.empty ? below.height + 8 : 0
            anchors.top: top.bottom
            anchors.topMargin: 2
            x: 12
            width: card.width - 20
            visible: below.shownHeight > 0
            active: String(below.file) !== ""
            source: below.file
            onLoaded: item["width"] = Qt.binding(() => below.width)
        }
    }
}
