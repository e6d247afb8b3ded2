import QtQuick
import Parvolan.Sound

// Under the line of live devices: one volume for all speakers, once more than one plays this
// computer's sound.
Item {
    id: below

    readonly property bool empty: controls.speakers.length < 2

    VelkSoundControls { id: controls }

    objectName: "soundLineVolume"
    implicitHeight: below.empty ? 0 : group.implicitHeight
    visible: !below.empty

    VelkGroupVolume {
        id: group
        width: below.width
        controls: controls
    }
}
