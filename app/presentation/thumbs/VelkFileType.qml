import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs

// A file's type in one line: for a code file its language's icon and the language's name (the
// word a programmer looks for), for any other file `label` alone.
Item {
    id: fileType

    property string path: ""
    // The type's words for a file with no language icon.
    property string label: ""
    property string role: "body"
    property real textSize: 0
    readonly property string icon: fileType.path !== "" ? VelkThumbs.codeIcon(fileType.path, !VelkTheme.colors.isDark) : ""
    readonly property string text: fileType.icon !== "" ? VelkThumbs.codeLanguage(fileType.path) : fileType.label

    objectName: "fileType"
    implicitWidth: (fileType.icon !== "" ? 17 + 8 : 0) + words.implicitWidth
    implicitHeight: Math.max(fileType.icon !== "" ? 17 : 0, words.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: fileType.text

    Image {
        id: badge
        objectName: "fileTypeIcon"
        visible: fileType.icon !== ""
        anchors.verticalCenter: parent.verticalCenter
        width: 17
        height: 17
        sourceSize.width: Math.ceil(17 * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(17 * Screen.devicePixelRatio)
        source: fileType.icon
    }
    VelkText {
        id: words
        objectName: "fileTypeText"
        x: badge.visible ? 17 + 8 : 0
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, fileType.width - x)
        role: fileType.role
        size: fileType.textSize
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        text: fileType.text
    }
}
