import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// What a page shows when it cannot show its file: centred, inside a scroll view so a short
// window still shows it whole.
Flickable {
    id: error

    property string message: ""

    objectName: "previewError"
    contentWidth: width
    contentHeight: Math.max(height, state.implicitHeight)
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    VelkEmpty {
        id: state
        width: error.width
        height: error.contentHeight
        title: "Can't preview this"
        body: error.message
        kind: "folder"
    }
}
