import QtQuick
import Parvolan.Theme

// A small label under its parent while `shown`, in the inverted colours of the theme.
Rectangle {
    id: tip

    property string text: ""
    property bool shown: false

    visible: tip.shown
    z: 100
    anchors.top: parent.bottom
    anchors.topMargin: 6
    anchors.horizontalCenter: parent.horizontalCenter
    width: label.implicitWidth + 16
    height: label.implicitHeight + 10
    radius: 10
    color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceHigh : VelkTheme.colors.text

    VelkText {
        id: label
        anchors.centerIn: parent
        role: "bodySmall"
        text: tip.text
        color: VelkTheme.colors.isDark ? VelkTheme.colors.text : VelkTheme.colors.background
    }
}
