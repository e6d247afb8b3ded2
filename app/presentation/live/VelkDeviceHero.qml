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
    // The frame of the look the watched screen reports, else of the name's preset.
    readonly property var shape: VelkLiveShapes.deviceShapeFor(live.screenLook, hero.name)
    readonly property color glow: live.anyOn ? VelkTheme.colors.accent : "transparent"
    // The screen while it is watched and shows a picture; else the lock screen.
    readonly property var picture: live.screenPicture
    readonly property url pictureFile: VelkDesktopRegistry.optionalPage("hero/screen")
    readonly property bool showsLive: hero.picture.view !== undefined && String(hero.pictureFile) !== ""
    readonly property real liveAspect: hero.showsLive && hero.picture.height > 0 ? hero.picture.width / hero.picture.height : 0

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
                visible: !hero.showsLive
                computer: true
                hint: live.canWork ? qsTr("Click to work it") : ""
            }
            Loader {
                anchors.fill: parent
                active: hero.showsLive
                sourceComponent: livePicture
            }
        }
    }
    Component {
        id: phone
        VelkDeviceFrame {
            objectName: "deviceFrame"
            aspect: hero.liveAspect > 0 ? hero.liveAspect : hero.shape.aspect
            look: live.screenLook
            model: hero.name
            glow: hero.glow
            VelkLockScreen {
                anchors.fill: parent
                visible: !hero.showsLive
                hint: live.canWork ? qsTr("Click to work it") : ""
            }
            Loader {
                anchors.fill: parent
                active: hero.showsLive
                sourceComponent: livePicture
            }
        }
    }
    Component {
        id: livePicture
        Loader {
            source: hero.pictureFile
            onLoaded: {
                item["view"] = Qt.binding(() => hero.picture.view === undefined ? -1 : hero.picture.view)
                item["pictureWidth"] = Qt.binding(() => hero.picture.width || 0)
                item["pictureHeight"] = Qt.binding(() => hero.picture.height || 0)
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
