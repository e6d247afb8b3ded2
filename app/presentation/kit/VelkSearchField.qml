import QtQuick
import Parvolan.Theme

// The pill-shaped search input, `regular` (48 high) or `compact` (36). Esc with text clears
// it (and stops there); Esc on an empty field travels on, so an enclosing panel may close.
// The clear button fades in with the first character.
FocusScope {
    id: field

    property string hint: ""
    property bool compact: false
    property bool outlined: false  // a hero search field always shows the stronger outline
    property alias text: input.text
    // What a hero flight (VelkHeroFlight.fly) of this field shows on the way.
    readonly property Component heroShuttle: shuttleComponent
    readonly property alias input: input
    signal edited(string text)
    signal submitted(string text)

    readonly property var metrics: field.compact
        ? { height: 36, inset: 10, iconSize: 16, gap: 7, fontSize: 13.5, clearSize: 28 }
        : { height: 48, inset: 13, iconSize: 21, gap: 10, fontSize: 16, clearSize: 40 }
    readonly property bool hasText: input.text.length > 0

    function clear() {
        input.clear()
        field.edited("")
    }

    implicitWidth: 320
    implicitHeight: field.metrics.height
    // Tab lands here and hands the keyboard to the input; the input alone is the text field a
    // screen reader sees, so the field is not announced twice.
    activeFocusOnTab: true

    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        radius: height / 2
        color: VelkTheme.colors.surfaceRaised
        border.width: 1
        border.color: input.activeFocus || field.outlined ? VelkTheme.colors.line : VelkTheme.colors.hairline
        Behavior on border.color { ColorAnimation { duration: VelkTheme.motion.scaled(180) } }
    }
    VelkIcon {
        id: icon
        x: field.metrics.inset
        anchors.verticalCenter: parent.verticalCenter
        glyph: VelkIcons.search
        size: field.metrics.iconSize
        color: VelkTheme.colors.textSecondary
    }
    TextInput {
        id: input
        objectName: "searchInput"
        x: icon.x + field.metrics.iconSize + field.metrics.gap
        width: field.width - x - (field.hasText ? field.metrics.height : field.metrics.inset)
        anchors.verticalCenter: parent.verticalCenter
        focus: true
        clip: true
        color: VelkTheme.colors.text
        selectionColor: Qt.alpha(VelkTheme.colors.accent, 0.32)
        selectedTextColor: VelkTheme.colors.text
        font.family: VelkTheme.type.body(VelkTheme.colors.text).family
        font.pixelSize: Math.round(field.metrics.fontSize)
        inputMethodHints: Qt.ImhNoAutoUppercase
        Accessible.role: Accessible.EditableText
        Accessible.name: field.hint
        onTextEdited: field.edited(input.text)
        onAccepted: field.submitted(input.text)
        Keys.onEscapePressed: event => {
            if (field.hasText)
                field.clear()
            else
                event.accepted = false
        }
        VelkText {
            anchors.verticalCenter: parent.verticalCenter
            visible: !field.hasText
            text: field.hint
            Accessible.ignored: true
            size: field.metrics.fontSize
            color: VelkTheme.colors.textTertiary
        }
    }
    VelkIconButton {
        id: clearButton
        objectName: "clearButton"
        x: field.width - (field.metrics.height + field.metrics.clearSize) / 2
        anchors.verticalCenter: parent.verticalCenter
        size: field.metrics.clearSize
        iconSize: field.metrics.iconSize - 3
        iconText: VelkIcons.close
        tooltip: qsTr("Clear search")
        tint: VelkTheme.colors.textSecondary
        focusPolicy: Qt.TabFocus
        visible: opacity > 0
        opacity: field.hasText ? 1 : 0
        scale: field.hasText ? 1 : 0.6
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
        Behavior on scale { NumberAnimation { duration: VelkTheme.motion.scaled(180) } }
        onClicked: field.clear()
    }
    Component {
        id: shuttleComponent
        VelkSearchShuttle {}
    }
}
