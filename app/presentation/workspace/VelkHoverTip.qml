import QtQuick
import Parvolan.Kit

// A tooltip over the item it fills, shown while the pointer rests on it. The tooltip itself is
// made only then: lists hold many of these and almost none is ever hovered.
MouseArea {
    id: area

    property string text: ""

    hoverEnabled: true
    acceptedButtons: Qt.NoButton

    Loader {
        anchors.fill: parent
        active: area.containsMouse && area.text !== ""
        sourceComponent: Component {
            Item {
                VelkTooltip {
                    objectName: "hoverTip"
                    text: area.text
                    shown: true
                }
            }
        }
    }
}
