import QtQuick
import Parvolan.Kit

// A painted folder `size` wide and 0.8 × `size` high in `tint`. The picture is drawn once per
// tint and size and shared by every folder that shows it.
Image {
    id: art

    property real size: 44
    property color tint: "#FFDE8C"

    width: art.size
    height: art.size * 0.8
    sourceSize.width: Math.ceil(art.size * Screen.devicePixelRatio)
    sourceSize.height: Math.ceil(art.size * 0.8 * Screen.devicePixelRatio)
    // A folder laid out to nothing yet (its tile has no size) shows no picture.
    source: art.size > 0 ? VelkFolderPictures.source(art.tint, art.size) : ""
}
