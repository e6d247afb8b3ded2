import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Cast

// Over a viewer's page while the file it shows is cast: where it plays and the controls. While
// it shows the cast the corner pill steps aside; stopping from here lets this device take over.
Item {
    id: castOverlay

    property string path: ""
    property string title: ""
    // The viewer's player: a cast of this file that has none takes it, to take over at its end.
    property QtObject localPlayer: null
    signal back()
    signal cast()

    readonly property bool shown: control.overlay
    // A cast of this file is starting on that device: the page waits under a veil that says so.
    readonly property string startingOn: control.startingOn
    readonly property bool both: control.mode === 0

    function glyphOf(name) {
        return ({ "tv": "\ue02c", "speaker": "\ue3a1", "devices": VelkIcons.devices })[name] || VelkIcons.cast
    }

    objectName: "castOverlay"
    visible: castOverlay.shown

    VelkCastControlsModel {
        id: control
        showPath: castOverlay.path
        localPlayer: castOverlay.localPlayer
    }

    // Nothing beneath reacts while the cast is shown.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    Rectangle {
        anchors.fill: parent
        visible: castOverlay.both
        color: Qt.rgba(0, 0, 0, 242 / 255)
    }
    // In the split modes the picture or the sound stays here: the page shows through.
    Rectangle {
        anchors.fill: parent
        visible: !castOverlay.both
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 179 / 255) }
            GradientStop { position: 0.22; color: "transparent" }
            GradientStop { position: 0.6; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 204 / 255) }
        }
    }

    Row {
        x: 4
        y: 4
        width: parent.width - 8
        spacing: 6
        VelkIconButton {
            objectName: "castOverlayBack"
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.arrowBack
            tint: "white"
            tooltip: "Back"
            onClicked: castOverlay.back()
        }
        VelkText {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 2 * 44 - 12
            role: "label"
            size: 14
            weight: Font.DemiBold
            color: "white"
            textFormat: Text.PlainText
            text: castOverlay.title
        }
        VelkIconButton {
            objectName: "castOverlayCast"
            anchors.verticalCenter: parent.verticalCenter
            iconText: VelkIcons.cast
            tint: "white"
            tooltip: "Cast"
            onClicked: castOverlay.cast()
        }
    }

    // With picture and sound there: what plays where, in the middle.
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 480)
        visible: castOverlay.both
        spacing: 0
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96
            height: 96
            radius: 48
            color: Qt.rgba(1, 1, 1, 0.14)
            border.color: Qt.rgba(1, 1, 1, 0.45)
            VelkIcon { anchors.centerIn: parent; size: 44; color: "white"; glyph: castOverlay.glyphOf(control.glyph) }
        }
        Item { width: 1; height: 18 }
        VelkText {
            objectName: "castOverlayWords"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "title"
            color: "white"
            textFormat: Text.PlainText
            text: control.words
            // Where the cast plays and whether it is paused, for a screen reader too.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 6 }
        VelkText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            role: "bodySmall"
            color: Qt.rgba(1, 1, 1, 0.6)
            textFormat: Text.PlainText
            text: control.title
        }
    }
    // In the split modes: a chip under the top bar, so the picture stays in view.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 64
        visible: !castOverlay.both
        height: 36
        width: chipRow.implicitWidth + 28
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 179 / 255)
        border.color: Qt.rgba(1, 1, 1, 61 / 255)
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 8
            VelkIcon { anchors.verticalCenter: parent.verticalCenter; size: 16; color: "white"; glyph: castOverlay.glyphOf(control.glyph) }
            VelkText {
                anchors.verticalCenter: parent.verticalCenter
                role: "meta"
                color: "white"
                textFormat: Text.PlainText
                text: control.words
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    VelkCastControls {
        width: Math.min(parent.width - 16, 560)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        model: control
        overDark: true
    }
}
