import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// One card of a folder's peek: the entry's picture in a white frame (raised in the dark theme)
// with a soft shadow, a play badge on videos, turned by `angle` radians about its centre.
Item {
    id: face

    // { path, modified, video }
    property var entry: ({})
    property real angle: 0
    property real padding: 2.5
    property real cornerRadius: 11
    property real frameOpacity: 1
    readonly property bool dark: VelkTheme.scheme.isDark

    rotation: face.angle * 180 / Math.PI
    Accessible.ignored: true

    VelkSoftShadow {
        anchors.fill: parent
        visible: face.frameOpacity > 0
        radius: face.cornerRadius
        color: Qt.rgba(0, 0, 0, (face.dark ? 0.45 : 0.14) * face.frameOpacity)
        offsetY: 6
        blur: 14
    }
    VelkSoftShadow {
        anchors.fill: parent
        visible: face.frameOpacity > 0
        radius: face.cornerRadius
        color: Qt.rgba(0, 0, 0, (face.dark ? 0.30 : 0.08) * face.frameOpacity)
        offsetY: 1
        blur: 2
    }
    Rectangle {
        anchors.fill: parent
        radius: face.cornerRadius
        color: face.dark ? VelkTheme.colors.surfaceHigh : "white"
        opacity: face.frameOpacity
    }
    // Set for a device's entry: its picture from the device, in place of a local file's.
    property Component picture: null

    Loader {
        objectName: "peekPicture"
        readonly property var entry: face.entry
        active: face.picture !== null
        anchors.fill: parent
        anchors.margins: face.padding
        sourceComponent: face.picture
    }
    // A local file's picture, made only for a face of this computer's: a face made with its
    // entry and picture at once (one flying) never starts a local look-up of a device's path.
    Loader {
        active: face.picture === null
        anchors.fill: parent
        anchors.margins: face.padding
        sourceComponent: VelkFileThumb {
            objectName: "peekPicture"
            path: face.entry.path || ""
            modified: face.entry.modified
            size: face.width
            radius: Math.max(0, Math.min(face.cornerRadius, face.cornerRadius - face.padding))
            tile: false
        }
    }
    Rectangle {
        visible: face.entry.video === true && face.frameOpacity > 0
        opacity: face.frameOpacity
        x: 6
        y: face.height - 6 - height
        width: 18
        height: 18
        radius: 9
        color: Qt.rgba(0, 0, 0, 0.45)
        VelkIcon {
            anchors.centerIn: parent
            glyph: VelkIcons.playArrow
            size: 13
            color: "white"
        }
    }
}
