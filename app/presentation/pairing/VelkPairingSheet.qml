import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.ConnectKit
import Parvolan.Pairing

// Pairing with a device heard nearby or invited by a link: starts at once, shows the short code both screens show
// while the other owner decides, and ends connected (the sheet closes by itself with true) or
// failed with the reason and a way to try again. Closing it while it waits calls the pairing off.
Column {
    id: pairing

    property var sheet: null
    // { name, address, fingerprint, port, id, computer }, as the nearby panel gives it.
    property var target: ({})
    // Or an invitation: the router that holds it, and its token there.
    property var invites: null
    property int inviteToken: 0
    readonly property alias model: attempt

    padding: 20
    topPadding: 2
    spacing: 0

    VelkPairingModel {
        id: attempt
        onFinished: if (pairing.sheet) pairing.sheet.close(true)
        onChanged: if (pairing.sheet) pairing.sheet.dismissible = attempt.stage !== "connected"
    }
    Component.onCompleted: {
        if (pairing.invites)
            pairing.invites.begin(pairing.inviteToken, attempt)
        else
            attempt.beginNearby(pairing.target)
    }

    // The header: who, and where the pairing stands.
    VelkPopIn {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 68
        height: 68
        startScale: 0.92
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: VelkDeviceTone.toneOf(attempt.toneKey)
            border.width: attempt.stage === "failed" ? 0 : 3
            border.color: attempt.stage === "connected" ? VelkTheme.colors.success : VelkTheme.colors.accent
            VelkIcon {
                anchors.centerIn: parent
                glyph: attempt.stage === "failed" ? VelkIcons.error : pairing.target.computer ? VelkIcons.computer : VelkIcons.mobile
                size: 26
                color: "#202020"
            }
        }
    }
    Item { width: 1; height: 14 }
    VelkText {
        width: pairing.width - 40
        horizontalAlignment: Text.AlignHCenter
        text: attempt.name
        textFormat: Text.PlainText
        role: "title"
        color: VelkTheme.colors.text
        elide: Text.ElideRight
        maximumLineCount: 2
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 4 }
    VelkText {
        objectName: "pairingStatus"
        width: pairing.width - 40
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        text: attempt.stage === "connected" ? qsTr("Connected")
            : attempt.stage === "failed" ? qsTr("Not connected")
            : qsTr("Waiting for %1 to allow").arg(attempt.name)
        role: "meta"
        size: 12.5
        color: attempt.stage === "connected" ? VelkTheme.colors.success
             : attempt.stage === "failed" ? VelkTheme.colors.danger : VelkTheme.colors.accentText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Item { width: 1; height: 20 }

    // Waiting: the code both screens show, or a plain "Tap Allow" until it is known.
    Column {
        width: pairing.width - 40
        visible: attempt.stage === "waiting"
        Rectangle {
            objectName: "codePanel"
            width: parent.width
            height: panelColumn.height + 30
            radius: 20
            color: VelkTheme.colors.surfaceRaised
            border.width: 1
            border.color: VelkTheme.colors.line
            Column {
                id: panelColumn
                y: 14
                width: parent.width
                spacing: 8
                VelkText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: attempt.code === "" ? qsTr("Tap Allow on %1.").arg(attempt.name) : qsTr("CODE")
                    textFormat: Text.PlainText
                    role: attempt.code === "" ? "bodySmall" : "eyebrow"
                    color: VelkTheme.colors.textSecondary
                }
                Row {
                    id: digits
                    objectName: "pairingCode"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: attempt.code !== ""
                    spacing: 18
                    readonly property var groups: attempt.code.trim().split(/\s+/).filter(g => g !== "")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Pairing code ") + attempt.code.replace(/\s+/g, "").split("").join(" ")
                    Repeater {
                        model: digits.groups
                        delegate: Row {
                            id: group
                            required property string modelData
                            required property int index
                            // Characters before this group, so the pop-in runs left to right.
                            readonly property int before: digits.groups.slice(0, group.index).join("").length
                            Repeater {
                                model: group.modelData.split("")
                                delegate: VelkPopIn {
                                    id: cell
                                    required property string modelData
                                    required property int index
                                    width: glyph.width
                                    height: glyph.height
                                    startScale: 0.9
                                    delay: 36 * (group.before + cell.index)
                                    VelkText {
                                        id: glyph
                                        text: cell.modelData
                                        role: "display"
                                        size: 46
                                        color: VelkTheme.colors.text
                                    }
                                }
                            }
                        }
                    }
                }
                VelkText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - 32
                    horizontalAlignment: Text.AlignHCenter
                    visible: attempt.code !== ""
                    text: qsTr("Same code on %1? Tap Allow there.").arg(attempt.name)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    role: "bodySmall"
                    color: VelkTheme.colors.textSecondary
                }
                VelkBadge {
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: qsTr("Waiting")
                    pulse: true
                    upper: true
                }
            }
        }
        Item { width: 1; height: 16 }
        VelkText {
            width: parent.width
            text: qsTr("What %1 may use here without asking").arg(attempt.name)
            textFormat: Text.PlainText
            role: "label"
            size: 13
            wrapMode: Text.Wrap
            maximumLineCount: 3
            color: VelkTheme.colors.textSecondary
        }
        Item { width: 1; height: 8 }
        Repeater {
            model: [
                { use: "sound", label: qsTr("Sound") },
                { use: "camera", label: qsTr("Camera") },
                { use: "files", label: qsTr("Files") },
            ]
            delegate: VelkRow {
                id: useRow
                required property var modelData
                objectName: "use-" + modelData.use
                width: pairing.width - 40
                dense: true
                title: modelData.label
                selected: attempt.uses.indexOf(modelData.use) >= 0
                // The button's own check state is what screen readers hear (the control rewrites
                // the accessible flags from it when an assistive tool connects).
                checkable: true
                checked: useRow.selected
                Accessible.role: Accessible.CheckBox
                trailing: Component {
                    VelkIcon {
                        glyph: useRow.selected ? VelkIcons.check : ""
                        color: VelkTheme.colors.accentText
                    }
                }
                onClicked: {
                    const uses = attempt.uses.filter(u => u !== useRow.modelData.use)
                    if (!useRow.selected)
                        uses.push(useRow.modelData.use)
                    attempt.uses = uses
                    useRow.checked = Qt.binding(() => useRow.selected)
                }
            }
        }
        Item { width: 1; height: 12 }
        // The pairing links both ways: the device is invited to connect back and look through
        // this computer's files, all of them. The owner reads that here, before the other side
        // allows and the invite comes into force.
        Row {
            objectName: "viewsBack"
            width: parent.width
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: viewsBackText.text
            VelkIcon {
                id: viewsBackIcon
                glyph: VelkIcons.visibility
                size: 18
                color: VelkTheme.colors.textSecondary
            }
            VelkText {
                id: viewsBackText
                width: parent.width - viewsBackIcon.width - parent.spacing
                text: qsTr("Once connected, %1 can also view all files on this computer (view only).").arg(attempt.name)
                textFormat: Text.PlainText
                role: "bodySmall"
                wrapMode: Text.Wrap
                // The kit's text keeps to one line unless told: this sentence needs two or three.
                maximumLineCount: 4
                color: VelkTheme.colors.textSecondary
            }
        }
        Item { width: 1; height: 18 }
        VelkButton {
            objectName: "pairingCancel"
            width: parent.width
            tone: "secondary"
            text: qsTr("Cancel")
            focus: attempt.stage === "waiting"
            onClicked: {
                attempt.cancel()
                if (pairing.sheet) pairing.sheet.close(false)
            }
        }
    }

    Column {
        width: pairing.width - 40
        visible: attempt.stage === "connected"
        VelkGlyph {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 58
            iconText: VelkIcons.check
            tint: VelkTheme.colors.success
        }
        Item { width: 1; height: 8 }
    }

    Column {
        width: pairing.width - 40
        visible: attempt.stage === "failed"
        spacing: 10
        VelkCard {
            width: parent.width
            fill: Qt.alpha(VelkTheme.colors.danger, 0.10)
            VelkText {
                objectName: "pairingError"
                width: parent.width
                text: attempt.errorText
                textFormat: Text.PlainText
                role: "bodySmall"
                size: 14
                wrapMode: Text.Wrap
                maximumLineCount: 3
                color: VelkTheme.colors.text
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
        VelkButton {
            width: parent.width
            visible: attempt.networkBlocked
            text: qsTr("Open Settings")
            onClicked: attempt.openNetworkSettings()
        }
        VelkButton {
            objectName: "pairingRetry"
            width: parent.width
            visible: attempt.canRetry
            tone: attempt.networkBlocked ? "secondary" : "primary"
            text: qsTr("Try again")
            focus: attempt.stage === "failed"
            onClicked: attempt.retry()
        }
        VelkButton {
            objectName: "pairingClose"
            width: parent.width
            tone: attempt.canRetry ? "ghost" : "secondary"
            text: qsTr("Close")
            onClicked: {
                attempt.cancel()
                if (pairing.sheet) pairing.sheet.close(false)
            }
        }
    }
}
