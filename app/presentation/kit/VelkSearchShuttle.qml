import QtQuick
import Parvolan.Theme

// What flies when a search field moves between pages: the pill with the regular size's icon
// and inset, its outline turning from the hairline to the stronger line on the way (`t` from
// 0 to 1), so that it lands looking like the field it becomes.
Rectangle {
    id: shuttle

    property real t: 0
    readonly property color from: VelkTheme.colors.hairline
    readonly property color to: VelkTheme.colors.line

    radius: height / 2
    color: VelkTheme.colors.surfaceRaised
    border.width: 1
    border.color: Qt.rgba(shuttle.from.r + (shuttle.to.r - shuttle.from.r) * shuttle.t,
                          shuttle.from.g + (shuttle.to.g - shuttle.from.g) * shuttle.t,
                          shuttle.from.b + (shuttle.to.b - shuttle.from.b) * shuttle.t,
                          shuttle.from.a + (shuttle.to.a - shuttle.from.a) * shuttle.t)
    clip: true
    Accessible.ignored: true

    VelkIcon {
        objectName: "shuttleIcon"
        x: 13
        anchors.verticalCenter: parent.verticalCenter
        glyph: VelkIcons.search
        size: 21
        color: VelkTheme.colors.textSecondary
    }
}
