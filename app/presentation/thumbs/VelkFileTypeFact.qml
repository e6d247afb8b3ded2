import QtQuick
import Parvolan.Kit
import Parvolan.Thumbs

// The "Type" line of a file's facts, laid out as the kit's other facts: the label in its
// 92-point column, then the file's type with its language icon for code.
Item {
    id: fact

    property string path: ""
    // The type's words for a file that is not code.
    property string label: ""

    implicitHeight: Math.max(caption.implicitHeight, type.implicitHeight) + 18
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Type") + ": " + type.text

    VelkEyebrow {
        id: caption
        y: 9
        width: 92
        label: qsTr("Type")
    }
    VelkFileType {
        id: type
        x: 92
        y: 9
        width: parent.width - 92
        path: fact.path
        label: fact.label
    }
}
