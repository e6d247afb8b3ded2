import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Workspace
import Parvolan.Music

// What is known about one local file: a large preview, its name, and its type, size, time of
// the last change and where it lies (text a person can select and copy); for a song, its track
// facts below. Opened by "Get Info".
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
            VelkFileTypeFact { objectName: "factType"; width: parent.width; path: details.path; label: facts.type }
            VelkFact { objectName: "factSize"; visible: facts.size !== ""; width: parent.width; label: qsTr("Size"); value: facts.size }
            VelkFact { objectName: "factModified"; visible: facts.modified !== ""; width: parent.width; label: qsTr("Modified"); value: facts.modified }
            Item {
                objectName: "factLocation"
                width: parent.width
                height: locationText.implicitHeight + 18
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Location") + ": " + facts.location
                VelkEyebrow { y: 9; width: 92; label: qsTr("Location") }
                TextEdit {
                    id: locationText
                    objectName: "locationText"
                    x: 92
                    y: 9
                    width: parent.width - 92
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: false
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    color: VelkTheme.colors.textSecondary
                    selectionColor: Qt.alpha(VelkTheme.colors.accent, 0.32)
                    selectedTextColor: VelkTheme.colors.text
                    font.family: VelkTheme.type.body(VelkTheme.colors.text).family
                    font.pixelSize: 13
                    text: facts.location
                }
            }
        }
    }

    // A song's facts from its own tags: format, length, album and the like, as its info sheet
    // shows them.
    VelkTrackFacts {
        id: track
        path: facts.audio ? details.path : ""
        showHeader: false
        showFile: false
    }
    Repeater {
        model: facts.audio ? track.sections : []
        Column {
            id: section
            required property var modelData
            objectName: "trackSection"
            width: details.width - 40
            topPadding: 18
            spacing: 10
            VelkEyebrow { width: parent.width; label: section.modelData.title }
            VelkCard {
                width: parent.width
                leftPadding: 16
                rightPadding: 16
                topPadding: 6
                bottomPadding: 6
                Column {
                    width: section.width - 32
                    Repeater {
                        model: section.modelData.lines
                        VelkFact {
                            required property var modelData
                            width: parent.width
                            label: modelData.label
                            value: modelData.value
                        }
                    }
                }
            }
        }
    }
}
