import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.BrowserSharing

// What one browser with this computer's files open may do, since when and from where, with
// disconnecting and blocking. Closes with "disconnect", "block", or nothing.
Column {
    id: details

    property var sheet: null
    // A browser card of VelkConnectionCards.
    property var browser: ({})

    padding: 20
    topPadding: 2
    spacing: 0
    Accessible.role: Accessible.Dialog
    Accessible.name: details.browser.name || ""

    Row {
        width: details.width - 40
        spacing: 14
        VelkGlyph { size: 40; iconText: VelkIcons.language; tint: VelkTheme.colors.accentText }
        Column {
            width: parent.width - 54
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            VelkText {
                width: parent.width
                text: details.browser.name || ""
                textFormat: Text.PlainText
                role: "title"
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            VelkText {
                width: parent.width
                text: details.browser.address || ""
                textFormat: Text.PlainText
                role: "meta"
                color: VelkTheme.colors.textSecondary
            }
        }
    }
    Item { width: 1; height: 12 }
    Item {
        width: details.width - 40
        height: 36
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Access: %1").arg(accessBadge.label)
        VelkEyebrow { y: 9; width: 92; label: qsTr("Access") }
        VelkBadge {
            id: accessBadge
            x: 92
            y: 6
            label: details.browser.canEdit ? qsTr("Can edit") : qsTr("Can view")
            tint: details.browser.canEdit ? VelkTheme.colors.warning : VelkTheme.colors.success
            iconText: details.browser.canEdit ? VelkIcons.edit : VelkIcons.visibility
        }
    }
    VelkFact {
        width: details.width - 40
        label: qsTr("Since")
        value: details.browser.since || ""
    }
    // The browser's own description of where it is: plain text, whatever it holds.
    Item {
        width: details.width - 40
        height: whereText.implicitHeight + 18
        visible: (details.browser.where || "") !== ""
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("Where: %1").arg(whereText.text)
        VelkEyebrow { y: 9; width: 92; label: qsTr("Where") }
        VelkText {
            id: whereText
            x: 92
            y: 9
            width: parent.width - 92
            text: details.browser.where || ""
            textFormat: Text.PlainText
            role: "body"
            wrapMode: Text.Wrap
            maximumLineCount: 4
        }
    }
    Item { width: 1; height: 8 }
    VelkRow {
        objectName: "browserDisconnect"
        width: details.width - 40
        title: qsTr("Disconnect")
        subtitle: qsTr("It can ask again")
        Accessible.role: Accessible.Button
        leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.linkOff } }
        onClicked: if (details.sheet) details.sheet.close("disconnect")
    }
    VelkRow {
        objectName: "browserBlock"
        width: details.width - 40
        destructive: true
        title: qsTr("Block")
        subtitle: qsTr("It can't ask again until you unblock it")
        Accessible.role: Accessible.Button
        leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.block; tint: VelkTheme.colors.danger } }
        onClicked: if (details.sheet) details.sheet.close("block")
    }
}
