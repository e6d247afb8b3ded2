import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// What a page shows while the part of the application behind it is still being built: its
// name and a line saying so, never an empty frame.
Item {
    id: placeholder

    property string title: ""
    property string body: qsTr("This part of Parvolan is on its way.")
    property string iconText: VelkIcons.docs

    VelkEmpty {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        title: placeholder.title
        body: placeholder.body
        iconText: placeholder.iconText
    }
}
