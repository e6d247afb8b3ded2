import QtQuick
import Parvolan.Theme

// The back arrow: a plain icon button labelled "Back".
VelkIconButton {
    iconText: VelkIcons.arrowBack
    tooltip: qsTr("Back")
    size: 48
    iconSize: 22
}
