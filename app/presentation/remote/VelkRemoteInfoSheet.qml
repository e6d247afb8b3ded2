import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Remote

// Delegates here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// What is known about one item of a connected device: its picture, name and kind, where it
// lies on the device, its size or what a folder holds, when it changed, and what this computer
// may do with it.
Column {
    id: info

    property var sheet: null
    property VelkRemoteFolder folder: null
    property string path: ""
    readonly property var facts: info.folder ? info.folder.info(info.path) : ({})
    property string contains: qsTr("Counting…")

    objectName: "remoteInfo"
    leftPadding: 20
    rightPadding: 20
    topPadding: 4
    bottomPadding: 24

    Component.onCompleted: {
        if (info.folder && info.facts.folder)
            info.folder.countFolder(info.path, words => info.contains = words)
    }

    Row {
        spacing: 14
        width: info.width - 40
        Item {
            width: 48
            height: 48
            VelkFolderArt { visible: info.facts.folder === true; anchors.centerIn: parent; size: 46; tint: "#FFDE8C" }
            VelkKindTile {
                visible: info.facts.folder !== true && picture.status !== Image.Ready
                anchors.centerIn: parent
                kind: info.facts.kind || "other"
                size: 48
            }
            Image {
                id: picture
                anchors.fill: parent
                visible: status === Image.Ready
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 96
                sourceSize.height: 96
                source: info.facts.folder === true ? "" : (info.facts.thumb || "")
            }
        }
        Column {
            width: parent.width - 62
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            VelkText {
                objectName: "remoteInfoName"
                width: parent.width
                role: "title"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: info.facts.name || ""
                Accessible.role: Accessible.Heading
            }
            VelkText {
                width: parent.width
                role: "meta"
                color: VelkTheme.colors.textSecondary
                textFormat: Text.PlainText
                text: info.facts.kindLabel || ""
            }
        }
    }
    Item { width: 1; height: 12 }
    Repeater {
        model: [
            { key: "where", label: qsTr("Where"), value: info.facts.where || "", shown: true },
            { key: "contains", label: qsTr("Contains"), value: info.contains, shown: info.facts.folder === true },
            { key: "size", label: qsTr("Size"), value: info.facts.size || "", shown: info.facts.folder !== true },
            { key: "modified", label: qsTr("Modified"), value: info.facts.modified || "", shown: true },
            { key: "access", label: qsTr("Access"), value: info.facts.access || "", shown: true },
        ]
        delegate: Row {
            id: line
            required property var modelData
            objectName: "remoteInfo:" + line.modelData.key
            visible: line.modelData.shown
            width: info.width - 40
            topPadding: 7
            bottomPadding: 7
            VelkText {
                width: 92
                role: "meta"
                size: 12.5
                color: VelkTheme.colors.textSecondary
                text: line.modelData.label
            }
            TextEdit {
                objectName: "value"
                width: parent.width - 92
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 13
                color: VelkTheme.colors.text
                text: line.modelData.value
            }
        }
    }
    Item { width: 1; height: 6 }
    VelkText {
        width: info.width - 40
        role: "meta"
        size: 11.5
        color: VelkTheme.colors.textTertiary
        textFormat: Text.PlainText
        text: info.facts.footer || ""
    }
}
