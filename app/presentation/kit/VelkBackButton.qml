import QtQuick

// The back arrow: a plain icon button labelled "Back".
VelkIconButton {
    iconText: "\u2190"
    tooltip: qsTr("Back")
    size: 48
    iconSize: 22
}
