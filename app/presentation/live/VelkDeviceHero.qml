import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Live

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// A device drawn as itself, a laptop for a computer and a phone for the others, showing its
// lock screen and clock. It glows while anything is live with it, and when a feature can work
// its screen a click does.
Item {
    id: hero

    property string fingerprint: ""
    property string name: ""
    property string kind: "phone"

    VelkDeviceLive {
        id: live
        fingerprint: hero.fingerprint
        name: hero.name
        kind: hero.kind
    }
    readonly property bool computer: hero.kind === "computer"
    readonly property var shape: VelkLiveShapes.deviceShape(hero.name)
    readonly property color glow: live.anyOn ? VelkTheme.colors.accent : "transparent"

    objectName: "deviceHero"
    Accessible.role: live.canWork ? Accessible.Button : Accessible.Graphic
    Accessible.name: live.canWork ? qsTr("Work %1's screen").arg(hero.name) : hero.name
    Accessible.onPressAction: if (live.canWork) live.act("screen")

    Loader {
        anchors.fill: parent
        sourceComponent: hero.computer ? laptop : phone
    }
    Component {
        id: laptop
        VelkLaptopFrame {
            glow: hero.glow
            VelkLockScreen {
                anchors.fill: parent
                computer: true
                hint: live.canWork ? qsTr("Click to work it") : ""
            }
        }
    }
    Component {
        id: phone
        VelkDeviceFrame {
            aspect: hero.shape.aspect
            model: hero.name
            glow: hero.glow
            VelkLockScreen {
                anchors.fill: parent
                hint: live.canWork ? qsTr("Click to work it") : ""
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: live.canWork
        visible: live.canWork
        cursorShape: Qt.PointingHandCursor
        onClicked: live.act("screen")
    }
}
