import QtQuick

// A thin upright line between the groups of the camera's bottom bar.
Rectangle {
    objectName: "cameraBarDivider"
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    width: 1
    height: 26
    color: Qt.rgba(1, 1, 1, 0.14)
}
