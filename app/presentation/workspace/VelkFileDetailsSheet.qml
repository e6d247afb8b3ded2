import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace

// What is known about one local file: a large preview, its name, and its type, size, time of
// the last change and where it lies. Opened by "Get Info".
Column {
    id: details

    property var sheet: null
    property string path: ""
    property string root: ""
    readonly property alias facts: facts

    objectName: "fileDetails"
    leftPadding: 20
    rightPadding: 20
    topPadding: 4
    bottomPadding: 24
    spacing: 0

    VelkFileDetails {
        id: facts
        path: details.path
        root: details.root
    }

    Item {
        width: details.width - 40
        height: 92
        VelkPopIn {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 92
            height: 92
            VelkFileThumb {
                objectName: "detailsPreview"
                width: 92
                height: 92
                path: details.path
                size: 92
                radius: 22
                tile: true
                Accessible.ignored: true
            }
        }
    }
    Item { width: 1; height: 16 }
    VelkText {
        objectName: "detailsName"
        width: details.width - 40
        horizontalAlignment: Text.AlignHCenter
        role: "title"
        wrapMode: Text.Wrap
        maximumLineCount: 3
        textFormat: Text.PlainText
        text: facts.name
        Accessible.role: Accessible.Heading
        Accessible.name: facts.name
    }
    Item { width: 1; height: 18 }
    VelkCard {
        width: details.width - 40
        leftPadding: 16
        rightPadding: 16
        topPadding: 6
        bottomPadding: 6
        Column {
            width: details.width - 40 - 32
            VelkFact { objectName: "factType"; width: parent.width; label: qsTr("Type"); value: facts.type }
            VelkFact { objectName: "factSize"; visible: facts.size !== ""; width: parent.width; label: qsTr("Size"); value: facts.size }
            VelkFact { objectName: "factModified"; visible: facts.modified !== ""; width: parent.width; label: qsTr("Modified"); value: facts.modified }
            VelkFact { objectName: "factLocation"; width: parent.width; label: qsTr("Location"); value: facts.location }
        }
    }
}
