import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Workspace

// Chooses a destination folder inside the storage root: one level per page, crumbs back up,
// quick places at the root, a count under every folder, and a button that makes a new folder
// in place. Closes with the chosen folder's path, or nothing.
Item {
    id: pickerSheet

    property var sheet: null
    property string root: ""
    property string source: ""
    property string start: ""
    property bool move: false
    property string title: ""
    property string action: ""
    readonly property alias picker: picker
    readonly property real available: pickerSheet.sheet ? pickerSheet.sheet.height : 700

    objectName: "folderPicker"
    // 0.88 of the screen, at most 680, and never more than a desktop panel can show whole, so
    // the buttons stay in view.
    implicitHeight: Math.min(680, pickerSheet.sheet && pickerSheet.sheet.desktop ? 0.86 * pickerSheet.available - 66
                                                                                 : 0.88 * pickerSheet.available - 27)

    VelkFolderPicker {
        id: picker
        root: pickerSheet.root
        source: pickerSheet.source
        start: pickerSheet.start
        move: pickerSheet.move
        title: pickerSheet.title
        action: pickerSheet.action
        Component.onCompleted: picker.begin()
    }

    function makeFolder() {
        const host = VelkOverlays.host
        if (!host)
            return
        pickerSheet.askOn(host).then(name => {
            if (name !== null && name !== undefined && name !== "")
                picker.newFolder(name)
        })
    }
    function askOn(host) { return host.askName(qsTr("New folder"), "") }
    function tintOf(look) { return look.tint }
    function choose() {
        if (picker.canChoose && pickerSheet.sheet)
            pickerSheet.sheet.close(picker.folder)
    }

    Column {
        id: top
        width: parent.width
        // Header: the shown folder's art, the title and what is being moved, and "New folder".
        Item {
            width: parent.width
            height: 52
            VelkPopIn {
                x: 20
                width: 42
                height: 42
                anchors.verticalCenter: parent.verticalCenter
                VelkFolderArt {
                    size: 42
                    tint: pickerSheet.tintOf(picker.look)
                }
            }
            Column {
                x: 20 + 42 + 14
                width: parent.width - x - 12 - 48 - 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                VelkText {
                    objectName: "pickerTitle"
                    width: parent.width
                    role: "title"
                    textFormat: Text.PlainText
                    text: picker.heading
                }
                VelkText {
                    objectName: "pickerSubtitle"
                    width: parent.width
                    role: "meta"
                    color: VelkTheme.colors.textSecondary
                    textFormat: Text.PlainText
                    text: picker.subtitle
                }
            }
            VelkIconButton {
                objectName: "pickerNewFolder"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                iconText: VelkIcons.add
                tooltip: qsTr("New folder")
                filled: true
                size: 48
                iconSize: 22
                actionable: picker.error === "" && picker.folder !== ""
                onClicked: pickerSheet.makeFolder()
            }
        }
        Item { width: 1; height: 10 }
        // Crumbs: "Storage", then one per step down to the folder on show.
        Flickable {
            id: crumbBar
            width: parent.width
            height: 36
            contentWidth: crumbRow.width + 24
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            onContentWidthChanged: crumbBar.contentX = Math.max(0, crumbBar.contentWidth - crumbBar.width)
            Row {
                id: crumbRow
                x: 12
                spacing: 0
                Repeater {
                    model: picker.crumbs
                    // qmllint disable unqualified
                    delegate: Row {
                        id: crumb
                        required property var modelData
                        required property int index
                        readonly property bool last: crumb.index === picker.crumbs.length - 1
                        height: 36
                        VelkIcon {
                            visible: crumb.index > 0
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: VelkIcons.chevronRight
                            size: 18
                            color: VelkTheme.colors.textTertiary
                        }
                        Rectangle {
                            objectName: "pickerCrumb" + crumb.index
                            anchors.verticalCenter: parent.verticalCenter
                            width: crumbLabel.implicitWidth + 24 + (crumb.index === 0 ? 21 : 0)
                            height: 32
                            radius: 16
                            color: crumb.last ? VelkTheme.colors.surfaceHigh : "transparent"
                            border.width: 1
                            border.color: crumb.last ? VelkTheme.colors.hairline : "transparent"
                            Accessible.role: Accessible.Button
                            Accessible.name: crumb.modelData.label
                            Accessible.selected: crumb.last
                            Accessible.onPressAction: if (!crumb.last) picker.go(crumb.modelData.path, false)
                            VelkIcon {
                                visible: crumb.index === 0
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                glyph: VelkIcons.hardDrive
                                size: 15
                                color: crumbLabel.color
                            }
                            VelkText {
                                id: crumbLabel
                                x: crumb.index === 0 ? 33 : 12
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(200, implicitWidth)
                                role: "label"
                                textFormat: Text.PlainText
                                weight: crumb.last ? Font.DemiBold : Font.Medium
                                color: crumb.last ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                                text: crumb.modelData.label
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !crumb.last
                                onClicked: picker.go(crumb.modelData.path, false)
                            }
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 6 }
        Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }
    }

    // The page: the error, the skeleton while listing, the empty note, or the folders.
    Item {
        id: pageArea
        anchors.top: top.bottom
        anchors.bottom: footer.top
        width: parent.width
        clip: true

        // A folder's page slides in from the side it was reached from (going down from the
        // right, back up from the left) and fades in once under way.
        property real arrival: 1
        Connections {
            target: picker
            function onFolderChanged() { pageArea.slideIn() }
        }
        function slideIn() {
            slide.stop()
            pageArea.arrival = 1
            if (VelkTheme.motion.scaled(260) > 0)
                slide.start()
        }
        NumberAnimation {
            id: slide
            target: pageArea
            property: "arrival"
            from: 0
            to: 1
            duration: VelkTheme.motion.scaled(260)
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1]
        }

        Item {
            id: pageContent
            objectName: "pickerPage"
            width: pageArea.width
            height: pageArea.height
            x: (picker.forward ? 28 : -28) * (1 - pageArea.arrival)
            opacity: Math.max(0, Math.min(1, (pageArea.arrival - 0.2) / 0.8))

            Column {
                objectName: "pickerError"
                visible: picker.error !== ""
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 4
                VelkGlyph {
                    anchors.horizontalCenter: parent.horizontalCenter
                    iconText: VelkIcons.warning
                    tint: VelkTheme.colors.warning
                    size: 56
                }
                Item { width: 1; height: 12 }
                VelkText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "titleSmall"
                    text: qsTr("Can't open this folder")
                }
                VelkText {
                    objectName: "pickerErrorText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    text: picker.error
                }
                Item { width: 1; height: 12 }
                VelkButton {
                    visible: picker.crumbs.length > 1
                    anchors.horizontalCenter: parent.horizontalCenter
                    tone: "ghost"
                    small: true
                    text: qsTr("Back to Storage")
                    onClicked: picker.go(picker.root, false)
                }
            }

            Column {
                visible: picker.loading
                y: 40
                width: parent.width
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Loading folders")
                Repeater {
                    model: 4
                    delegate: Item {
                        id: bone
                        required property int index
                        width: pageArea.width
                        height: 64
                        opacity: 0.6
                        Rectangle { x: 22; y: 16; width: 40; height: 32; radius: 10; color: VelkTheme.colors.surfaceHigh }
                        Rectangle { x: 78; y: 20; width: 96 + (37 * bone.index) % 70; height: 12; radius: 6; color: VelkTheme.colors.surfaceHigh }
                        Rectangle { x: 78; y: 40; width: 72; height: 9; radius: 4.5; color: VelkTheme.colors.surfaceHigh }
                    }
                }
            }

            Column {
                objectName: "pickerEmpty"
                visible: !picker.loading && picker.error === "" && picker.folders.length === 0
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 4
                VelkFolderArt {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 64
                    tint: pickerSheet.tintOf(picker.look)
                }
                Item { width: 1; height: 12 }
                VelkText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "titleSmall"
                    text: qsTr("No folders inside")
                }
                VelkText {
                    objectName: "pickerEmptyBody"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                    wrapMode: Text.Wrap
                    text: picker.emptyBody
                }
                Item { width: 1; height: 12 }
                VelkButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    tone: "ghost"
                    small: true
                    iconText: VelkIcons.add
                    text: qsTr("New folder")
                    onClicked: pickerSheet.makeFolder()
                }
            }

            ListView {
                id: folderList
                objectName: "pickerList"
                visible: !picker.loading && picker.error === "" && picker.folders.length > 0
                anchors.fill: parent
                clip: true
                bottomMargin: 12
                boundsBehavior: Flickable.StopAtBounds
                model: picker.folders
                header: Column {
                    width: folderList.width
                    Item {
                        visible: picker.places.length > 0
                        width: parent.width
                        height: visible ? 40 : 0
                        VelkEyebrow { x: 20; y: 16; label: qsTr("Quick places") }
                    }
                    Flickable {
                        visible: picker.places.length > 0
                        width: parent.width
                        height: visible ? 96 : 0
                        contentWidth: placeRow.width + 32
                        flickableDirection: Flickable.HorizontalFlick
                        clip: true
                        Row {
                            id: placeRow
                            x: 16
                            Repeater {
                                model: picker.places
                                // qmllint disable unqualified
                                delegate: Item {
                                    id: placeTile
                                    required property var modelData
                                    width: 100
                                    height: 96
                                    Rectangle {
                                        objectName: "pickerPlace:" + placeTile.modelData.name
                                        x: 4
                                        width: 92
                                        height: 92
                                        radius: 14
                                        color: Qt.alpha(placeTile.modelData.tint, VelkTheme.colors.isDark ? 0.10 : 0.22)
                                        border.width: 1
                                        border.color: Qt.alpha(placeTile.modelData.tint, 0.28)
                                        Accessible.role: Accessible.Button
                                        Accessible.name: placeTile.modelData.name
                                        Accessible.onPressAction: picker.go(placeTile.modelData.path, true)
                                        Column {
                                            anchors.centerIn: parent
                                            spacing: 8
                                            VelkFolderArt {
                                                anchors.horizontalCenter: parent.horizontalCenter
                                                size: 44
                                                tint: placeTile.modelData.tint
                                            }
                                            VelkText {
                                                width: 76
                                                horizontalAlignment: Text.AlignHCenter
                                                role: "label"
                                                size: 12.5
                                                textFormat: Text.PlainText
                                                text: placeTile.modelData.name
                                            }
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            onClicked: picker.go(placeTile.modelData.path, true)
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Item {
                        width: parent.width
                        height: 40
                        VelkEyebrow { objectName: "pickerCount"; x: 20; y: 16; label: picker.countText }
                    }
                }
                delegate: VelkRow {
                    id: folderRow
                    required property var modelData
                    objectName: "pickerFolder:" + folderRow.modelData.name
                    width: folderList.width
                    dense: true
                    title: folderRow.modelData.name
                    below: Component {
                        VelkText {
                            objectName: "pickerCaption"
                            role: "meta"
                            color: VelkTheme.colors.textTertiary
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            text: count.text
                            VelkFolderCount { id: count; detailed: true; path: folderRow.modelData.path }
                            VelkHoverTip { objectName: "pickerCaptionTip"; anchors.fill: parent; text: count.tooltip }
                        }
                    }
                    leading: Component {
                        Item {
                            width: 44
                            height: 44
                            VelkFolderArt { anchors.centerIn: parent; size: 40; tint: folderRow.modelData.tint }
                        }
                    }
                    trailing: Component {
                        VelkIcon { glyph: VelkIcons.chevronRight; size: 18; color: VelkTheme.colors.textTertiary }
                    }
                    onClicked: picker.go(folderRow.modelData.path, true)
                }
            }
        }
    }

    Rectangle {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: 68
        color: "transparent"
        Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }
        Row {
            x: 20
            y: 12
            width: parent.width - 40
            spacing: 12
            VelkButton {
                objectName: "pickerCancel"
                width: 120
                tone: "secondary"
                text: qsTr("Cancel")
                onClicked: if (pickerSheet.sheet) pickerSheet.sheet.close(null)
            }
            VelkButton {
                objectName: "pickerChoose"
                width: parent.width - 120 - 12
                tone: "signal"
                actionable: picker.canChoose
                text: picker.primaryLabel
                onClicked: pickerSheet.choose()
            }
        }
    }
}
