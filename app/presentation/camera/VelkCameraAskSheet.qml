import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing
import Parvolan.Camera

// The badge reaches the sheet's words from inside its component; the linter of this Qt cannot follow it.
// qmllint disable unqualified

// A device wants to see this computer's camera. Allow answers "once"; Allow with the switch on
// answers "always" and keeps the uses left on together with the camera, so the device is not asked
// again. Don't allow, a sheet sent away and a question left unanswered are a no. A device whose
// identity is not known cannot be remembered, so it is only offered "once".
VelkAskSheet {
    id: camera

    property var sheet: null
    // "kind" ("camera"), "text" (the question), "id" (the asking device's id, when it is known)
    // and "device" (its name).
    property var words: ({})
    property var attach: null

    readonly property string deviceId: camera.words.id || ""

    function handOver(hook, sheet) {
        hook(sheet)
    }

    VelkCameraAskUses { id: standing }

    objectName: "cameraAskSheet"
    badge: Component {
        VelkGlyph {
            iconText: VelkIcons.videocam
            tint: VelkTheme.colors.accent
            size: 52
        }
    }
    title: (camera.words.device || "") + " wants to see your camera"
    message: "It sees what this computer's camera sees, live, and can switch lens, zoom and the light. You can stop it any time."
    offersAlways: camera.deviceId !== ""
    always: false
    alwaysLabel: "Also next time " + (camera.words.device || "") + " asks"
    uses: camera.deviceId !== "" ? ["sound", "camera", "files"] : null
    usesOn: standing.standingOf(camera.deviceId)
    usesName: camera.words.device || ""
    onAllowed: (access, always, uses) => {
        if (always)
            standing.grantAlways(camera.deviceId, uses)
        if (camera.sheet)
            camera.sheet.close(always ? "always" : "once")
    }
    onDenied: if (camera.sheet) camera.sheet.close("no")
    Component.onCompleted: if (camera.attach) camera.handOver(camera.attach, camera.sheet)
}
