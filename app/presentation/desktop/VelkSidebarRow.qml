import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// One row of the sidebar: a glyph, a label and an optional subtitle and trailing badge; it is
// highlighted while its spot is what the active tab shows.
Rectangle {
    id: row

    property string spot: ""
    property string label: ""
    property string subtitle: ""
    property string iconText: ""
    property color iconColor: VelkTheme.colors.textSecondary
    property string dot: ""
    property int badge: 0
    property string currentSpot: ""
    property bool selected: row.spot !== "" && row.spot === row.currentSpot
    signal tapped()
    // A tap on a row with a spot asks to go there.
    signal picked(string spot)
    signal secondary(point at)

    objectName: row.spot !== "" ? "sidebar:" + row.spot : ""
    width: parent ? parent.width : 200
    height: row.subtitle !== "" ? 44 : 32
    radius: 9
    color: row.selected ? VelkTheme.colors.surfaceHigh
         : area.containsMouse ? VelkTheme.colors.surfaceRaised : "transparent"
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
    Keys.onMenuPressed: row.secondary(row.mapToGlobal(0, row.height))

    Item {
        id: glyph
        x: 10
        width: 20
        height: parent.height
        VelkIcon {
            objectName: "sidebarIcon"
            anchors.centerIn: parent
            glyph: row.iconText
            filled: row.selected
            size: 16
            color: row.iconColor
        }
        Rectangle {
            visible: row.dot !== ""
            width: 8
            height: 8
            radius: 4
            x: 14
            y: parent.height / 2 + 3
            color: row.dot !== "" ? VelkTheme.colors[row.dot] : "transparent"
            border.width: 1.5
            border.color: VelkTheme.colors.surface
        }
    }
    Column {
        x: 40
        width: row.width - 40 - 10 - (badgeBox.visible ? badgeBox.width + 6 : 0)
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
        VelkText {
            width: parent.width
            visible: row.subtitle !== ""
            text: row.subtitle
            textFormat: Text.PlainText
            role: "meta"
            size: 11
            color: VelkTheme.colors.textTertiary
        }
    }
    Rectangle {
        id: badgeBox
        visible: row.badge > 0
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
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
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                row.secondary(mapToGlobal(mouse.x, mouse.y))
            else
                row.press()
        }
    }
    VelkFocusRing { shown: row.activeFocus; radius_: 6; anchors.margins: 0 }
}
