import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Desktop

// The open folder as crumbs from "Computer" down; a click on a crumb goes back to that folder.
// It starts scrolled to its end, so the last crumb always shows.
Flickable {
    id: crumbs

    property VelkTabs tabs: null
    readonly property var steps: crumbs.tabs && crumbs.tabs.folder !== "" ? crumbs.tabs.crumbs(crumbs.tabs.folder) : []

    height: 30
    contentWidth: line.width
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    onContentWidthChanged: crumbs.contentX = Math.max(0, crumbs.contentWidth - crumbs.width)

    Row {
        id: line
        height: parent.height
        Repeater {
            model: crumbs.steps
            delegate: Row {
                id: step
                required property var modelData
                required property int index
                readonly property bool last: step.index === crumbs.steps.length - 1
                height: line.height
                VelkIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: step.index > 0
                    glyph: VelkIcons.chevronRight
                    size: 15
                    color: VelkTheme.colors.textTertiary
                }
                VelkText {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 6
                    rightPadding: 6
                    text: step.modelData.label
                    textFormat: Text.PlainText
                    role: "label"
                    size: step.last ? 14 : 13
                    weight: step.last ? Font.DemiBold : Font.Medium
                    color: step.last ? VelkTheme.colors.text : VelkTheme.colors.textSecondary
                    MouseArea {
                        anchors.fill: parent
                        enabled: !step.last
                        onClicked: crumbs.tabs.openOnPath(step.modelData.path)
                    }
                }
            }
        }
    }
}
