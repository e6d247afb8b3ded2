import QtQuick

// The effect of a layer that keeps only what lies inside its rounded rectangle of `radius`,
// through the kit's rounding program.
ShaderEffect {
    id: clip

    property real radius: 0
    readonly property real pictureX: 0
    readonly property real pictureY: 0
    readonly property real pictureWidth: clip.width
    readonly property real pictureHeight: clip.height
    readonly property real boxWidth: clip.width
    readonly property real boxHeight: clip.height

    fragmentShader: "qrc:/qt-project.org/imports/Parvolan/Kit/shaders/rounded_clip.frag.qsb"
}
