import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Viewers

// The viewer's top bar: close, the file's name with its kind, size and date, and the buttons
// to cast it (a song or video) or open it on a connected device (anything else), to open it in
// its default application and to show its actions.
Rectangle {
    id: bar

    property string path: ""
    property int generation: 0
    // Another device's size and time of the file, which stand in for those of its copy here.
    property var origin: ({})
    property bool actionsShown: true
    // The window's own room above the bar (its buttons): the bar paints it and starts below.
    property real topInset: 0

    signal closeWanted()
    signal openWanted()
    signal devicesWanted()
    signal actionsWanted(point at)


    objectName: "viewerTopBar"
    height: bar.topInset + 68
    color: VelkTheme.colors.background

    readonly property bool media: {
        const kind = VelkViewerTexts.kindName(bar.path)
        return kind === "videos" || kind === "audio"
    }

    VelkFileFacts {
        id: facts
        path: bar.path
        generation: bar.generation
        origin: bar.origin
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: bar.topInset / 2
        spacing: 0

        VelkIconButton {
            objectName: "viewerClose"
            anchors.verticalCenter: parent.verticalCenter
            size: 48
            iconSize: 22
            iconText: VelkIcons.close
            tooltip: "Close  Esc"
            onClicked: bar.closeWanted()
        }
        Item { width: 6; height: 1 }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 48 - 6 - (devices.width + open.width + (more.visible ? more.width : 0))
            VelkText {
                objectName: "viewerTitle"
                width: parent.width
                // Read out, so a person who does not see the bar still hears which file is on.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                role: "titleSmall"
                size: 14.5
                text: VelkViewerTexts.baseName(bar.path)
            }
            VelkText {
                objectName: "viewerMeta"
                width: parent.width
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                role: "meta"
                size: 11
                color: VelkTheme.colors.textSecondary
                text: VelkViewerTexts.kindLabel(bar.path).toUpperCase() + (facts.line !== "" ? "  ·  " + facts.line : "")
            }
        }
        VelkIconButton {
            id: devices
            objectName: "viewerDevices"
            anchors.verticalCenter: parent.verticalCenter
            size: 48
            iconSize: 22
            iconText: bar.media ? VelkIcons.cast : VelkIcons.devices
            tooltip: bar.media ? "Cast" : "Open on connected device"
            onClicked: bar.devicesWanted()
        }
        VelkIconButton {
            id: open
            objectName: "viewerOpenWith"
            anchors.verticalCenter: parent.verticalCenter
            size: 48
            iconSize: 22
            iconText: VelkIcons.openInNew
            tooltip: "Open with default app  Ctrl+O"
            onClicked: bar.openWanted()
        }
        VelkIconButton {
            id: more
            objectName: "viewerActions"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.actionsShown
            size: 48
            iconSize: 22
            iconText: VelkIcons.moreHoriz
            tooltip: "File actions"
            onClicked: bar.actionsWanted(more.mapToItem(null, more.width / 2, more.height))
        }
    }
}
