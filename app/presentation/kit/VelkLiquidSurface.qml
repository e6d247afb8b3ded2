import QtQuick
import Parvolan.Theme

// A shader-painted liquid orb in two colours. Its time runs only while `animate` is set, the
// shader is ready, the application is in front, the surface is visible and motion is allowed;
// until the shader is ready (or when it cannot be made) a gradient circle stands in for it.
Item {
    id: surface

    property string kind: "orb"
    property bool animate: true
    property real level: 0
    property real phase: 0
    property color colorA: VelkTheme.colors.accent
    property color colorB: VelkTheme.colors.accent2
    property real speed: 1
    // Seconds of surface time; grows by the frame's time (at most 50 ms a frame) times `speed`.
    property real time: 0
    // Where the compiled shaders of each kind are; tests point a surface at a missing one.
    property url shaderSource: Qt.resolvedUrl("shaders/liquid_" + surface.kind + ".frag.qsb")

    // The software renderer draws no shaders, and a file the renderer could not read or refused
    // leaves the stand-in. (A shader taken from the renderer's cache never reports itself made,
    // so "not refused" is the test, not "made".)
    readonly property bool shaderReady: surface.GraphicsInfo.api !== GraphicsInfo.Software
                                        && shader.status !== ShaderEffect.Error
    readonly property bool ticking: surface.animate && surface.shaderReady && surface.VelkOnScreen.moving

    implicitWidth: 120
    implicitHeight: 120

    // Advances the surface time by one frame of `seconds`; the clamp keeps a stall from jumping.
    function advance(seconds) {
        surface.time += Math.max(0, Math.min(0.05, seconds)) * surface.speed
    }

    Rectangle {
        objectName: "standIn"
        z: 1
        visible: !surface.shaderReady
        readonly property real side: Math.min(surface.width, surface.height)
        width: 0.68 * side
        height: width
        radius: width / 2
        anchors.centerIn: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: surface.colorA }
            GradientStop { position: 1; color: surface.colorB }
        }
    }

    ShaderEffect {
        id: shader
        objectName: "shader"
        anchors.fill: parent
        // Stays in the scene while not ready: a shader is made when its item is first drawn.
        fragmentShader: surface.shaderSource
        // The shader's float inputs, in its order: the size, the time, the phase, the two colours.
        readonly property real surfaceWidth: surface.width
        readonly property real surfaceHeight: surface.height
        readonly property real time: surface.time
        readonly property real phase: surface.phase
        readonly property color colorA: surface.colorA
        readonly property color colorB: surface.colorB
    }

    FrameAnimation {
        running: surface.ticking
        onTriggered: surface.advance(frameTime)
    }
}
