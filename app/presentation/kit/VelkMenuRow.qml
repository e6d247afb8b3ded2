import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme

// One row of a desktop menu: icon, label, and a check mark (when checked) or the shortcut.
T.AbstractButton {
    id: row

    property var entry: ({})
    property bool current: false

    readonly property bool destructive: !!row.entry.destructive
    readonly property bool isChecked: !!row.entry.checked

    enabled: row.entry.enabled !== false
    opacity: row.enabled ? 1 : 0.4
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    implicitWidth: content.implicitWidth + 20
    implicitHeight: Math.max(34, content.implicitHeight + 14)
    leftPadding: 10
    rightPadding: 10
    // A checked entry is told as checked through the button's own state: the control rewrites
    // the accessible flags from it when an assistive tool connects.
    checkable: row.isChecked
    checked: row.isChecked
    Accessible.role: Accessible.MenuItem
    Accessible.name: row.entry.label || ""
    Accessible.onPressAction: row.clicked()

    background: Rectangle {
        radius: 10
        color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : VelkTheme.colors.surfaceRaised
        visible: row.enabled && (row.hovered || row.current)
        border.width: row.current ? 1 : 0
        border.color: VelkTheme.colors.accentText
    }
    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: row.leftPadding
        anchors.rightMargin: row.rightPadding
        implicitWidth: icon.implicitWidth + 10 + label.implicitWidth + 16
                       + (row.isChecked ? checkMark.implicitWidth : end.implicitWidth)
        implicitHeight: Math.max(label.implicitHeight, 20)
        VelkIcon {
            id: icon
            width: 16
            anchors.verticalCenter: parent.verticalCenter
            glyph: row.entry.icon || ""
            size: 16
            color: row.destructive ? VelkTheme.colors.danger
                 : row.isChecked ? VelkTheme.colors.accentText : VelkTheme.colors.textSecondary
        }
        VelkText {
            id: label
            x: 26
            width: parent.width - x - end.implicitWidth - 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.entry.label || ""
            role: "label"
            size: 13
            color: row.destructive ? VelkTheme.colors.danger : VelkTheme.colors.text
        }
        VelkText {
            id: end
            objectName: "rowEnd"
            visible: !row.isChecked
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.entry.shortcut || ""
            role: "meta"
            size: 12
            color: VelkTheme.colors.textTertiary
        }
        VelkIcon {
            id: checkMark
            objectName: "rowCheck"
            visible: row.isChecked
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            glyph: VelkIcons.check
            size: 16
            color: VelkTheme.colors.accentText
        }
    }
}
