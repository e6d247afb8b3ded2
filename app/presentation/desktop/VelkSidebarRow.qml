import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// One row of the sidebar: a glyph, a label and an optional subtitle, and at its end a count, a
// "Connect" pill or a spinner; it is highlighted while its spot is what the active tab shows.
// A right click or the menu key asks for the row's menu at that point (in the row's own
// coordinates).
Rectangle {
    id: row

    property string spot: ""
    property string label: ""
    property string subtitle: ""
    property string iconText: ""
    property color iconColor: VelkTheme.colors.textSecondary
    // A folder row draws the painted folder in `iconColor` in place of an icon.
    property bool folderArt: false
    property string dot: ""
    property int badge: 0
    property bool pill: false
    // A device row: how it is linked (a chip before the subtitle), and whether it is always
    // allowed here.
    property bool linkChip: false
    property bool cable: false
    property bool direct: false
    property bool always: false
    property bool spinning: false
    // What another module shows at the row's end, before its count or pill (a device's live
    // glyphs, say); none: nothing.
    property Component accessory: null
    property string currentSpot: ""
    property bool selected: row.spot !== "" && row.spot === row.currentSpot
    signal tapped()
    // A tap on a row with a spot asks to go there.
    signal picked(string spot)
    signal secondary(point at)
    signal pillTapped()

    objectName: row.spot !== "" ? "sidebar:" + row.spot : ""
    width: parent ? parent.width : 200
    height: row.subtitle === "" ? 32 : row.linkChip ? 48 : 44
    radius: 9
    // The hover fill fades in and out rather than blinking.
    color: row.selected ? VelkTheme.colors.surfaceHigh
         : area.containsMouse ? VelkTheme.colors.surfaceRaised : Qt.alpha(VelkTheme.colors.surfaceRaised, 0)
    Behavior on color {
        ColorAnimation { duration: VelkTheme.motion.scaled(120); easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }
    // What a screen reader calls the row, where its label alone would repeat another row's
    // (the Documents folder and the Documents collection).
    property string spokenName: row.label

    function press() {
        if (row.spot !== "")
            row.picked(row.spot)
        else
            row.tapped()
    }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: row.spokenName
    Accessible.selected: row.selected
    Accessible.onPressAction: row.press()
    Keys.onSpacePressed: row.press()
    Keys.onReturnPressed: row.press()
    Keys.onEnterPressed: row.press()
    // The menu opens where the row is, in the row's own coordinates (as for a right click).
    Keys.onMenuPressed: row.secondary(Qt.point(row.width / 2, row.height / 2))

    // The parts made on demand read the row from inside their components, where the linter
    // does not follow ids.
    // qmllint disable unqualified
    Item {
        id: glyph
        x: 10
        width: 20
        height: parent.height
        VelkIcon {
            objectName: "sidebarIcon"
            visible: !row.folderArt
            anchors.centerIn: parent
            glyph: row.iconText
            filled: row.selected
            size: 17
            color: row.iconColor
        }
        // The parts only some rows show (the painted folder, the status dot, the subtitle, the
        // count, the pill) are made only where shown: a row holds few items and the window's
        // first frame comes sooner.
        Loader {
            active: row.folderArt
            anchors.centerIn: parent
            sourceComponent: VelkFolderArt {
                size: 18
                tint: row.iconColor
            }
        }
        Loader {
            active: row.dot !== ""
            x: 14
            y: parent.height / 2 + 3
            sourceComponent: Rectangle {
                width: 8
                height: 8
                radius: 4
                color: row.dot !== "" ? VelkTheme.colors[row.dot] : "transparent"
                border.width: 1.5
                border.color: VelkTheme.colors.surface
            }
        }
    }
    Column {
        x: 40
        width: row.width - 40 - 10 - (trailing.width > 0 ? trailing.width + 6 : 0)
        anchors.verticalCenter: parent.verticalCenter
        VelkText {
            width: parent.width
            text: row.label
            textFormat: Text.PlainText
            role: "label"
            size: 13
            weight: row.selected ? Font.DemiBold : Font.Medium
            color: VelkTheme.colors.text
        }
        Loader {
            width: parent.width
            active: row.subtitle !== ""
            sourceComponent: Row {
                topPadding: row.linkChip ? 3 : 0
                spacing: 6
                VelkLinkChip {
                    id: chip
                    visible: row.linkChip
                    anchors.verticalCenter: parent.verticalCenter
                    compact: true
                    cable: row.cable
                    direct: row.direct
                }
                VelkText {
                    width: parent.width - (chip.visible ? chip.width + 6 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.subtitle
                    textFormat: Text.PlainText
                    role: "meta"
                    size: 11
                    color: VelkTheme.colors.textTertiary
                }
            }
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        readonly property real ending: badgeBox.visible ? badgeBox.width : pillBox.visible ? pillBox.width
                                     : spinner.visible ? spinner.width : alwaysMark.visible ? alwaysMark.width : 0
        // What another module made, read untyped: it says itself whether it shows.
        readonly property var accessoryItem: accessoryBox.item
        readonly property real added: trailing.accessoryItem && trailing.accessoryItem.visible === true
                                      ? trailing.accessoryItem.width : 0
        width: trailing.added > 0 ? trailing.added + (trailing.ending > 0 ? 6 + trailing.ending : 0) : trailing.ending
        height: row.height

        Loader {
            id: accessoryBox
            active: row.accessory !== null
            sourceComponent: row.accessory
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
        }

        Loader {
            id: badgeBox
            active: row.badge > 0
            visible: row.badge > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Rectangle {
                width: count.implicitWidth + 12
                height: count.implicitHeight + 2
                radius: 99
                color: VelkTheme.colors.inverse
                VelkText {
                    id: count
                    anchors.centerIn: parent
                    text: row.badge
                    role: "meta"
                    size: 11
                    weight: Font.DemiBold
                    color: VelkTheme.colors.onInverse
                }
            }
        }
        // Made only while a pairing runs (and the mark below only for an always-allowed device):
        // idle parts in every row would crowd the accessibility tree.
        Loader {
            id: spinner
            active: row.spinning
            visible: row.spinning
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: VelkSpinner {
                size: 14
                stroke: 1.6
                color: VelkTheme.colors.textSecondary
                running: !VelkTheme.motion.animationsDisabled
            }
        }
        Loader {
            id: alwaysMark
            objectName: "alwaysAllowed"
            active: row.always
            visible: row.always && row.badge === 0 && !row.pill && !row.spinning
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: VelkIcon {
                glyph: VelkIcons.verifiedUser
                size: 14
                color: VelkTheme.colors.textTertiary
                Accessible.name: qsTr("Always allowed")
                HoverHandler { id: alwaysHover }
                VelkTooltip { text: qsTr("Always allowed"); shown: alwaysHover.hovered }
            }
        }
        Loader {
            id: pillBox
            active: row.pill
            visible: row.pill && !row.spinning
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            z: 1
            sourceComponent: Rectangle {
                objectName: "connectPill"
                width: pillText.implicitWidth + 16
                height: pillText.implicitHeight + 6
                radius: 99
                color: VelkTheme.colors.surfaceHigh
                border.width: 1
                border.color: VelkTheme.colors.hairline
                VelkText {
                    id: pillText
                    anchors.centerIn: parent
                    text: qsTr("Connect")
                    role: "meta"
                    size: 11
                    weight: Font.DemiBold
                    color: VelkTheme.colors.text
                }
            }
        }
    }
    // qmllint enable unqualified
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                row.secondary(Qt.point(mouse.x, mouse.y))
            else if (pillBox.visible && pillBox.contains(pillBox.mapFromItem(area, mouse.x, mouse.y)))
                row.pillTapped()
            else
                row.press()
        }
    }
    VelkFocusRing { shown: row.activeFocus; radius_: 6; anchors.margins: 0 }
}
