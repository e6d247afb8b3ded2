import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Sound

// The rows under a running sound tile of a device: its volume and the choices that go with it.
// `empty` when there is nothing to show, so no empty card stands there.
Column {
    id: started

    property string fingerprint: ""
    property string name: ""
    // "speaker", "hear", "mic" or "lendMic".
    property string ability: ""

    readonly property string shortName: controls.shortName(started.name)
    readonly property bool showsChoice: started.ability === "speaker"
                                        || (started.ability === "hear" && controls.soundHereOn !== null && controls.soundHereOn !== undefined)
                                        || (started.ability === "mic" && controls.virtualMic === "ready")
    readonly property bool showsVirtualMic: started.ability === "mic"
                                            && (controls.virtualMic === "missing" || controls.virtualMic === "update")
    readonly property bool empty: !volume.wanted && !started.showsChoice && !started.showsVirtualMic

    VelkSoundControls {
        id: controls
        fingerprint: started.fingerprint
    }

    objectName: "soundStarted"
    spacing: 0

    VelkShareVolume {
        id: volume
        width: started.width
        controls: controls
        share: ({ speaker: "playOnIt", hear: "hearIt", mic: "itsMic", lendMic: "myMic" })[started.ability] || ""
        label: ({ speaker: "Speaker", hear: "Its sound", mic: "Its mic", lendMic: "Your mic" })[started.ability] || ""
    }
    VelkSoundChoice {
        id: choice
        width: started.width
        visible: started.showsChoice
        title: started.ability === "speaker" ? "Also on this computer"
             : started.ability === "hear" ? "Also on " + started.shortName : "Goes to"
        first: started.ability === "mic" ? "Parvolan Mic" : "Yes"
        second: started.ability === "speaker" ? started.shortName + " only"
              : started.ability === "hear" ? "This computer only" : "Speakers"
        value: started.ability === "speaker" ? controls.soundHere
             : started.ability === "hear" ? controls.soundHereOn === true : !controls.micToSpeaker
        onChosen: (value) => {
            if (started.ability === "speaker")
                controls.setSoundHere(value)
            else if (started.ability === "hear")
                controls.askSoundHere(value)
            else
                controls.setMicToSpeaker(!value)
        }
    }
    Item {
        width: 1
        height: started.showsVirtualMic ? 10 : 0
    }
    VelkVirtualMicRow {
        id: virtualMic
        width: started.width
        controls: controls
        visible: started.showsVirtualMic
    }
}
