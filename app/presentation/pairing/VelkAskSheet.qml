import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// The one layout in which the owner is asked to allow something: a badge, an optional tag,
// the question, an explanation, a code to compare, the access choice or the uses, an "always
// allow" switch, then Allow and Don't allow. Texts that come from devices and browsers are
// shown as plain text. The caller decides what Allow and Don't allow answer.
Column {
    id: ask

    property Component badge: null
    property string title: ""
    property string tag: ""
    property string message: ""
    property string code: ""
    property string codeFrom: ""
    // "read" or "edit"; empty: no access choice.
    property string access: ""
    property string accessLabel: ""
    property Component extra: null
    // Whether "always allow" is offered, and its first value.
    property bool offersAlways: false
    property bool always: false
    property string alwaysLabel: ""
    property string footer: ""
    // The uses offered ("sound", "camera", "files"); when given, they replace the access
    // choice and the separate always row (the always switch stays with them).
    property var uses: null
    // The offered uses switched on when the sheet opens; all of them unless the caller says.
    property var usesOn: ask.uses
    property string usesName: ""

    // The owner's choices while the sheet is open.
    property string chosenAccess: ask.access
    property bool chosenAlways: ask.always
    property var chosenUses: ask.usesOn ? ask.usesOn.slice() : []

    signal allowed(string access, bool always, var uses)
    signal denied()

    readonly property bool withUses: ask.uses !== null && ask.uses !== undefined

    padding: 20
    spacing: 0

    Loader {
        anchors.horizontalCenter: parent.horizontalCenter
        sourceComponent: ask.badge
        active: ask.badge !== null
    }
    Item { width: 1; height: ask.badge ? 14 : 0 }
    VelkBadge {
        visible: ask.tag !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        label: ask.tag
        tint: VelkTheme.colors.success
        iconText: VelkIcons.check
    }
    Item { width: 1; height: ask.tag !== "" ? 10 : 0 }
    VelkText {
        objectName: "askTitle"
        width: ask.width - 2 * ask.padding
        text: ask.title
        textFormat: Text.PlainText
        role: "headline"
        size: 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 4
        Accessible.role: Accessible.Heading
        Accessible.name: ask.title
    }
    Item { width: 1; height: ask.message !== "" ? 6 : 0 }
    VelkText {
        objectName: "askMessage"
        visible: ask.message !== ""
        width: ask.width - 2 * ask.padding
        text: ask.message
        textFormat: Text.PlainText
        role: "body"
        color: VelkTheme.colors.textSecondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 4
    }
    Item { width: 1; height: ask.code !== "" ? 16 : 0 }
    VelkCodeBox {
        visible: ask.code !== ""
        width: ask.width - 2 * ask.padding
        code: ask.code
        who: ask.codeFrom
    }

    // The uses: each one a switch row; the always switch follows them.
    Item { width: 1; height: ask.withUses ? 18 : 0 }
    Column {
        visible: ask.withUses
        width: ask.width - 2 * ask.padding
        spacing: 8
        Repeater {
            model: ask.withUses ? ask.uses : []
            VelkAlwaysRow {
                required property string modelData
                objectName: "askUse:" + modelData
                // Not the parent's: a repeated row is made before it has a parent.
                width: ask.width - 2 * ask.padding
                heading: modelData === "sound" ? qsTr("Sound") : modelData === "camera" ? qsTr("Camera") : qsTr("Files")
                label: ask.usesName !== "" ? qsTr("%1 may use it").arg(ask.usesName) : qsTr("It may use it")
                value: ask.chosenUses.indexOf(modelData) >= 0
                onFlipped: (on) => {
                    const next = ask.chosenUses.filter(use => use !== modelData)
                    if (on)
                        next.push(modelData)
                    ask.chosenUses = next
                }
            }
        }
        VelkAlwaysRow {
            objectName: "askUsesAlways"
            visible: ask.offersAlways
            width: parent.width
            value: ask.chosenAlways
            label: ask.alwaysLabel
            onFlipped: (on) => ask.chosenAlways = on
        }
    }

    // Without uses: the access choice, then the always row.
    Item { width: 1; height: !ask.withUses && ask.access !== "" ? 18 : 0 }
    VelkText {
        visible: !ask.withUses && ask.access !== "" && ask.accessLabel !== ""
        width: ask.width - 2 * ask.padding
        text: ask.accessLabel
        textFormat: Text.PlainText
        role: "label"
        size: 13
        color: VelkTheme.colors.textSecondary
        bottomPadding: 8
    }
    VelkSegmented {
        objectName: "askAccess"
        visible: !ask.withUses && ask.access !== ""
        width: ask.width - 2 * ask.padding
        options: [
            { value: "read", label: qsTr("Can view"), icon: VelkIcons.visibility },
            { value: "edit", label: qsTr("Can edit"), icon: VelkIcons.edit },
        ]
        value: ask.chosenAccess
        onPicked: (value) => ask.chosenAccess = value
    }
    Loader {
        width: ask.width - 2 * ask.padding
        sourceComponent: ask.extra
        active: ask.extra !== null
    }
    Item { width: 1; height: !ask.withUses && ask.offersAlways ? 14 : 0 }
    VelkAlwaysRow {
        objectName: "askAlways"
        visible: !ask.withUses && ask.offersAlways
        width: ask.width - 2 * ask.padding
        value: ask.chosenAlways
        label: ask.alwaysLabel
        onFlipped: (on) => ask.chosenAlways = on
    }

    Item { width: 1; height: 20 }
    VelkButton {
        objectName: "askAllow"
        width: ask.width - 2 * ask.padding
        text: qsTr("Allow")
        iconText: VelkIcons.check
        onClicked: ask.allowed(ask.chosenAccess, ask.offersAlways && ask.chosenAlways, ask.chosenUses)
    }
    Item { width: 1; height: 8 }
    VelkButton {
        objectName: "askDeny"
        width: ask.width - 2 * ask.padding
        tone: "ghost"
        text: qsTr("Don't allow")
        onClicked: ask.denied()
    }
    Item { width: 1; height: ask.footer !== "" ? 6 : 0 }
    VelkText {
        visible: ask.footer !== ""
        width: ask.width - 2 * ask.padding
        text: ask.footer
        textFormat: Text.PlainText
        role: "bodySmall"
        color: VelkTheme.colors.textTertiary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 3
    }
}
