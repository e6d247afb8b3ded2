import QtQuick
import QtQuick.Controls.Basic as Controls
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Viewers

// Components and delegates here reach the page's own ids; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// The viewer's info panel: it slides in from the right edge over a light scrim with the file's
// picture, name and facts, a download for another device's file, its quick actions (share, open
// with, rename, delete) and its further ones (edit, set as, copy to, move to). Opening reads the
// file's facts again; any action closes the panel before it runs.
Item {
    id: sheet

    property string path: ""
    property int generation: 0
    property bool local: true
    // Room at the top that belongs to the window (its own buttons): the panel starts below it.
    property real safeTop: 0
    // The file can be edited in the code editor (a text file of this computer that reads as text).
    property bool canEdit: false
    // Another device's file whose copy here can be saved on this computer.
    property bool canSave: false
    // A file streamed from another device (its page says so in the origin): nothing here holds
    // it to share or open.
    readonly property bool streamed: !!sheet.origin && !!sheet.origin.stream
    // Another device's size and time of the file, which stand in for those of its copy here.
    property var origin: ({})
    // 0 shut, 1 open.
    property real value: 0
    readonly property bool engaged: sheet.value > 0 || spring.running

    signal openWanted()
    signal renameWanted()
    signal trashWanted()
    signal saveWanted()
    signal shareWanted()
    signal editWanted()
    signal wallpaperWanted()
    signal transferWanted(bool move)

    function open() { spring.to = 1; spring.restart() }
    function close() { if (sheet.value > 0) { spring.to = 0; spring.restart() } }
    // A drag from the page below moves the panel with the pointer (upward opens it); let go,
    // it opens or shuts as VelkViewerDrags.sheetOpens says.
    function dragBy(dy) {
        if (panel.height <= 0)
            return
        spring.stop()
        sheet.value = Math.max(0, Math.min(1, sheet.value - dy / panel.height))
    }
    function release(vy) {
        if (panel.height <= 0)
            return
        spring.to = VelkViewerDrags.sheetOpens(sheet.value, vy) ? 1 : 0
        if (spring.to !== sheet.value)
            spring.restart()
    }

    // "JPEG photo", "Archive"
    readonly property string typeText: VelkViewerTexts.typeString(sheet.path)

    objectName: "viewerSheet"
    visible: sheet.engaged
    // Another file's facts start from their top.
    onPathChanged: body.contentY = 0

    NumberAnimation {
        id: spring
        target: sheet
        property: "value"
        duration: VelkTheme.motion.scaled(sheet.value < spring.to ? 500 : 380)
        easing.type: Easing.OutCubic
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: sheet.value * 0.16
        TapHandler { onTapped: sheet.close() }
    }

    VelkFileFacts {
        id: facts
        path: sheet.engaged ? sheet.path : ""
        generation: sheet.generation
        origin: sheet.origin
    }

    VelkGlass {
        id: panel
        objectName: "viewerInfoPanel"
        width: 380
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: sheet.safeTop + 14
        anchors.bottomMargin: 14
        x: parent.width - 14 - width + (1 - sheet.value) * 408
        radius: 28

        Item {
            id: header
            y: 8
            width: parent.width
            height: 44
            VelkText {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                role: "eyebrow"
                color: VelkTheme.colors.textSecondary
                text: "Info"
            }
            VelkIconButton {
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                size: 36
                iconSize: 18
                iconText: VelkIcons.close
                tooltip: "Close  Esc"
                onClicked: sheet.close()
            }
        }
        // The body scrolls, so a short window still reaches the facts at its end.
        Flickable {
            id: body
            objectName: "viewerInfoBody"
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentWidth: width
            contentHeight: bodyColumn.height + 6 + 22
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Controls.ScrollBar.vertical: Controls.ScrollBar {}
            Column {
                id: bodyColumn
                y: 6
                width: body.width
                spacing: 0
                Row {
                    x: 20
                    width: parent.width - 40
                    height: 66
                    spacing: 14
                    Item {
                        width: 52
                        height: 52
                        readonly property string thumbKind: VelkThumbs.thumbKind(sheet.path)
                        VelkKindTile {
                            anchors.fill: parent
                            size: 52
                            cornerRadius: 14
                            kind: VelkViewerTexts.kindName(sheet.path)
                        }
                        VelkThumb {
                            anchors.fill: parent
                            visible: parent.thumbKind !== ""
                            path: parent.thumbKind !== "" ? sheet.path : ""
                            kind: parent.thumbKind !== "" ? parent.thumbKind : "image"
                            px: VelkThumbs.thumbPx(52, Screen.devicePixelRatio)
                            fit: parent.thumbKind === "apk" ? Image.PreserveAspectFit : Image.PreserveAspectCrop
                        }
                    }
                    Column {
                        width: parent.width - 66
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        VelkText {
                            objectName: "sheetName"
                            width: parent.width
                            role: "titleSmall"
                            text: VelkViewerTexts.baseName(sheet.path)
                        }
                        VelkText {
                            objectName: "sheetMeta"
                            width: parent.width
                            role: "meta"
                            color: VelkTheme.colors.textSecondary
                            text: sheet.typeText + (facts.known ? " · " + VelkViewerTexts.size(facts.size)
                                                                  + " · " + VelkViewerTexts.day(facts.modified) : "")
                        }
                    }
                }
                Item {
                    visible: sheet.canSave
                    width: parent.width
                    height: sheet.canSave ? download.height + 14 : 0
                    VelkButton {
                        id: download
                        objectName: "sheetDownload"
                        x: 20
                        width: parent.width - 40
                        tone: "primary"
                        iconText: VelkIcons.download
                        text: "Download to this computer"
                        onClicked: {
                            sheet.close()
                            sheet.saveWanted()
                        }
                    }
                }
                Row {
                    id: quick
                    x: 12
                    width: parent.width - 24
                    readonly property var buttons: {
                        const list = []
                        if (!sheet.streamed) {
                            list.push({ label: "Share", icon: VelkIcons.share, act: "share" })
                            list.push({ label: "Open with", icon: VelkIcons.openInNew, act: "open" })
                        }
                        if (sheet.local) {
                            list.push({ label: "Rename", icon: VelkIcons.edit, act: "rename" })
                            list.push({ label: "Delete", icon: VelkIcons.deleteIcon, act: "trash" })
                        }
                        return list
                    }
                    Repeater {
                        model: quick.buttons
                        delegate: Item {
                            id: quickButton
                            required property var modelData
                            width: quick.width / quick.buttons.length
                            height: 48 + 7 + 16 + 16
                            objectName: "sheetQuick_" + quickButton.modelData.act
                            Accessible.role: Accessible.Button
                            Accessible.name: quickButton.modelData.label
                            Accessible.onPressAction: quickButton.act()
                            function act() {
                                sheet.close()
                                if (quickButton.modelData.act === "open")
                                    sheet.openWanted()
                                else if (quickButton.modelData.act === "share")
                                    sheet.shareWanted()
                                else if (quickButton.modelData.act === "rename")
                                    sheet.renameWanted()
                                else
                                    sheet.trashWanted()
                            }
                            Column {
                                anchors.centerIn: parent
                                spacing: 7
                                VelkGlyph {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    size: 48
                                    iconText: quickButton.modelData.icon
                                }
                                VelkText {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    role: "label"
                                    size: 12.5
                                    text: quickButton.modelData.label
                                }
                            }
                            TapHandler { onTapped: quickButton.act() }
                        }
                    }
                }
                Item { width: 1; height: 10 }
                Column {
                    id: rowsColumn
                    x: 20
                    width: parent.width - 40
                    readonly property string kind: VelkViewerTexts.kindName(sheet.path)
                    // Desktops set only a picture as wallpaper; sounds have no such place here.
                    readonly property var rows: {
                        const list = []
                        if (sheet.canEdit)
                            list.push({ act: "edit", title: "Edit", icon: VelkIcons.code,
                                        subtitle: VelkViewerTexts.isHtml(sheet.path) ? "Code with a live preview" : "In the code editor" })
                        if (rowsColumn.kind === "photos" && !sheet.streamed && sheet.local)
                            list.push({ act: "wallpaper", title: "Set as", icon: VelkIcons.image, subtitle: "Desktop picture" })
                        if (sheet.local) {
                            list.push({ act: "copy", title: "Copy to", icon: VelkIcons.contentCopy, subtitle: "" })
                            list.push({ act: "move", title: "Move to", icon: VelkIcons.folderOpen, subtitle: "" })
                        }
                        return list
                    }
                    Repeater {
                        model: rowsColumn.rows
                        delegate: VelkRow {
                            id: actionRow
                            required property var modelData
                            objectName: "sheetRow_" + actionRow.modelData.act
                            width: rowsColumn.width
                            title: actionRow.modelData.title
                            subtitle: actionRow.modelData.subtitle
                            leading: Component { VelkGlyph { size: 40; iconText: actionRow.modelData.icon } }
                            trailing: Component { VelkIcon { glyph: VelkIcons.chevronRight; size: 18; color: VelkTheme.colors.textTertiary } }
                            onClicked: {
                                const act = actionRow.modelData.act
                                sheet.close()
                                if (act === "edit")
                                    sheet.editWanted()
                                else if (act === "wallpaper")
                                    sheet.wallpaperWanted()
                                else
                                    sheet.transferWanted(act === "move")
                            }
                        }
                    }
                }
                Item { width: 1; height: 16 }
                VelkCard {
                    x: 20
                    width: parent.width - 40
                    Column {
                        width: panel.width - 40 - 32
                        VelkFileTypeFact { width: parent.width; path: sheet.path; label: sheet.typeText }
                        VelkFact {
                            width: parent.width
                            visible: facts.known
                            label: "Size"
                            value: VelkViewerTexts.size(facts.size)
                        }
                        VelkFact {
                            width: parent.width
                            visible: facts.known
                            label: "Modified"
                            value: VelkViewerTexts.dayTime(facts.modified)
                        }
                        VelkFact {
                            objectName: "sheetLocation"
                            width: parent.width
                            label: "Location"
                            value: sheet.origin && sheet.origin.path
                                   ? VelkViewerTexts.devicePlaceOf(sheet.origin.device || "", sheet.origin.path)
                                   : VelkViewerTexts.placeOf(sheet.path)
                        }
                    }
                }
            }
        }
    }
}
