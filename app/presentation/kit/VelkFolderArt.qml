import QtQuick
import Parvolan.Kit

// A painted folder `size` wide and 0.8 × `size` high in `tint`, with the place's `symbol` (one
// of VelkIcons' characters) on its front when it has one. The picture is drawn once per tint
// and size and shared by every folder that shows it.
Image {
    id: art

    property real size: 44
    property color tint: "#FFDE8C"
    property string symbol: ""

    width: art.size
    height: art.size * 0.8
    sourceSize.width: Math.ceil(art.size * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(art.size * 0.8 * Screen.devicePixelRatio)
    // A folder laid out to nothing yet (its tile has no size) shows no picture.
    source: art.size > 0 ? VelkFolderPictures.source(art.tint, art.size) : ""

    // Centred on the front, clear of the tab.
    VelkIcon {
        objectName: "folderSymbol"
        visible: art.symbol !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        y: 0.16 * art.size + (art.height - 0.16 * art.size - height) / 2
        glyph: art.symbol
        size: 0.34 * art.size
        color: Qt.rgba(0x0B / 255, 0x0B / 255, 0x0C / 255, 0.78)
    }
}
