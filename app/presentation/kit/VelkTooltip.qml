import QtQuick
import Parvolan.Theme

// A small label under its parent while `shown`, in the inverted colours of the theme.
Rectangle {
    id: tip

    property string text: ""
    property bool shown: false

    // Set at the first showing and kept: the label stays made from then on.
    property bool made: false
    onShownChanged: if (tip.shown) tip.made = true

    visible: tip.shown
    z: 100
    anchors.top: parent.bottom
    anchors.topMargin: 6
    anchors.horizontalCenter: parent.horizontalCenter
    width: label.implicitWidth + 16
    height: label.implicitHeight + 10
    radius: 10
    color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : VelkTheme.colors.text

    // The label is laid out when the tip first shows: a window holds many tips that never
    // show, and each would otherwise lay out its text before the window's first frame. The
    // label reads the tip from inside its component, where the linter does not follow ids.
    // qmllint disable unqualified
    Loader {
        id: label
        anchors.centerIn: parent
        active: tip.shown || tip.made
        sourceComponent: VelkText {
            role: "bodySmall"
            text: tip.text
            color: VelkTheme.colors.isDark ? VelkTheme.colors.text : VelkTheme.colors.background
        }
    }
    // qmllint enable unqualified
}
