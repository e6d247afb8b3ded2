import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.ConnectKit

// A QR code on a white card, white in every theme: cameras read dark modules on light.
VelkPopIn {
    id: card

    property string code: ""
    property real size: 232
    property string spokenName: qsTr("QR code")

    width: card.size + 32
    height: card.size + 32
    bouncy: true

    Rectangle {
        anchors.fill: parent
        radius: 28
        color: "#FFFFFFFF"
        VelkQrCode {
            objectName: "qrCode"
            anchors.centerIn: parent
            width: card.size
            height: card.size
            text: card.code
            Accessible.role: Accessible.Graphic
            Accessible.name: card.spokenName
        }
    }
}
