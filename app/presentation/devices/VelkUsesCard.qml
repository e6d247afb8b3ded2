import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// What a device may do with this computer, in one line that opens into the switches that
// change it. The card keeps nothing: it shows what it is given and reports each change; its
// owner stores the change and hands the new values back.
VelkCard {
    id: card

    property string name: ""
    // A subset of "sound", "camera" and "files".
    property var uses: []
    // "edit", "read", or "" when the device has no file access to set.
    property string permission: ""
    // What is shared ("3 shared items"), or "" for everything.
    property string scope: ""
    property bool scopeChangeable: false
    // -1 when remembering is not offered, else 0 or 1.
    property int remember: -1
    property bool rememberEnabled: true
    property bool startOpen: false
    property bool open: card.startOpen

    signal usesEdited(var uses)
    signal permissionPicked(string permission)
    signal scopeRequested()
    signal rememberEdited(bool on)

    readonly property string summary: VelkUsesRules.summary(card.uses, card.permission, card.remember)
    readonly property bool wide: card.width >= 280

    function has(kind) { return card.uses.indexOf(kind) >= 0 }
    function switchUse(kind, on) { card.usesEdited(VelkUsesRules.switchUse(card.uses, kind, on)) }

    padding: 0

    Column {
        width: parent.width

        T.AbstractButton {
            id: header
            objectName: "usesHeader"
            width: parent.width
            implicitHeight: headerRow.implicitHeight + 24
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("%1 can use: %2. Change").arg(card.name).arg(card.summary)
            Accessible.description: card.open ? qsTr("Expanded") : qsTr("Collapsed")
            Keys.onReturnPressed: header.clicked()
            onClicked: card.open = !card.open
            background: Item { VelkFocusRing { shown: header.visualFocus; radius_: 20 } }

            Row {
                id: headerRow
                x: 14
                y: 12
                width: parent.width - 24
                spacing: 8
                Row {
                    visible: card.wide
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: -12
                    Repeater {
                        model: {
                            const icons = []
                            if (card.permission !== "") icons.push(VelkIcons.folder)
                            if (card.has("sound")) icons.push(VelkIcons.volumeUp)
                            if (card.has("camera")) icons.push(VelkIcons.photoCamera)
                            if (card.has("files")) icons.push(VelkIcons.download)
                            return icons.length === 0 ? [VelkIcons.block] : icons
                        }
                        Rectangle {
                            required property string modelData
                            width: 30; height: 30; radius: 15
                            color: Qt.tint(VelkTheme.colors.surface, Qt.alpha(VelkTheme.colors.accent, 0.15))
                            border.width: 2
                            border.color: VelkTheme.colors.surface
                            VelkText { anchors.centerIn: parent; text: parent.modelData; size: 15; color: VelkTheme.colors.accentText }
                        }
                    }
                }
                Column {
                    width: headerRow.width - (card.wide ? 120 : 28)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    VelkText {
                        width: parent.width
                        text: qsTr("%1 can use").arg(card.name)
                        textFormat: Text.PlainText
                        role: "meta"
                        size: 12
                        color: VelkTheme.colors.textSecondary
                    }
                    VelkText {
                        width: parent.width
                        text: card.summary
                        role: "label"
                        size: 14.5
                        weight: Font.DemiBold
                    }
                }
                VelkText {
                    visible: card.wide
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.open ? qsTr("Done") : qsTr("Change")
                    role: "label"
                    size: 13.5
                    weight: Font.DemiBold
                    color: VelkTheme.colors.accentText
                }
                VelkIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: VelkIcons.chevronRight
                    size: 20
                    color: VelkTheme.colors.accentText
                    rotation: card.open ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: VelkTheme.motion.scaled(180); easing.type: Easing.OutCubic } }
                }
            }
        }

        Column {
            id: body
            width: parent.width
            visible: card.open
            Rectangle { width: parent.width; height: 1; color: VelkTheme.colors.hairline }

            Column {
                visible: card.permission !== ""
                width: parent.width
                padding: 14
                spacing: 8
                VelkText {
                    text: qsTr("Files")
                    role: "label"
                    size: 14.5
                }
                VelkText {
                    width: parent.width - 28
                    text: card.scope === "" ? qsTr("Everything") : qsTr("Only %1").arg(card.scope)
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                }
                VelkButton {
                    visible: card.scopeChangeable && card.scope !== ""
                    text: qsTr("Change")
                    tone: "ghost"
                    small: true
                    onClicked: card.scopeRequested()
                }
                VelkSegmented {
                    objectName: "permissionChoice"
                    width: parent.width - 28
                    small: true
                    options: [{ value: "read", label: qsTr("Can view"), icon: VelkIcons.visibility },
                              { value: "edit", label: qsTr("Can edit"), icon: VelkIcons.edit }]
                    value: card.permission
                    Accessible.name: qsTr("File access")
                    onPicked: value => card.permissionPicked(value)
                }
            }

            Repeater {
                model: [
                    { kind: "sound", icon: VelkIcons.volumeUp, title: qsTr("Sound and mic"), detail: qsTr("Hear it, play on it, use its mic") },
                    { kind: "camera", icon: VelkIcons.photoCamera, title: qsTr("Camera"), detail: qsTr("Watch it live") },
                    { kind: "files", icon: VelkIcons.download, title: qsTr("Send files here"), detail: qsTr("They land in Received without asking") },
                ]
                delegate: VelkUseRow {
                    required property var modelData
                    width: body.width
                    objectName: "use-" + modelData.kind
                    iconText: modelData.icon
                    title: modelData.title
                    detail: modelData.detail
                    on: card.has(modelData.kind)
                    onEdited: value => card.switchUse(modelData.kind, value)
                }
            }

            VelkUseRow {
                visible: card.remember >= 0
                width: body.width
                objectName: "use-remember"
                iconText: VelkIcons.verifiedUser
                title: qsTr("Remember %1").arg(card.name)
                detail: qsTr("Connects by itself next time")
                on: card.remember > 0
                enabled: card.rememberEnabled
                onEdited: value => card.rememberEdited(value)
            }
            Item { width: 1; height: 6 }
        }
    }
}
