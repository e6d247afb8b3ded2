import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Pairing

// This computer's own code: a QR code of its connect link that another device scans, the time
// until the code inside is replaced, the link to copy, and the browser address of its web file
// server when that runs. The code renews itself before it expires.
Column {
    id: myCode

    property string webAddress: ""
    readonly property alias model: code

    spacing: 0

    VelkMyCodeModel {
        id: code
        webAddress: myCode.webAddress
        shown: myCode.VelkOnScreen.shown
    }

    VelkText {
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("My code")
        role: "title"
        color: VelkTheme.colors.text
        Accessible.role: Accessible.Heading
    }
    Item { width: 1; height: 4 }
    VelkText {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Scan this with Parvolan on another device, or its camera")
        role: "bodySmall"
        wrapMode: Text.WordWrap
        maximumLineCount: 3
        color: VelkTheme.colors.textSecondary
    }
    Item { width: 1; height: 20 }

    Item {
        id: block
        width: parent.width
        height: code.failed ? problem.height : 264

        VelkSpinner {
            anchors.centerIn: parent
            size: 26
            visible: !code.failed && code.link === ""
            running: visible
        }
        VelkQrCard {
            objectName: "myCodeCard"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !code.failed && code.link !== ""
            code: code.link
            spokenName: qsTr("Your connect code")
        }
        Column {
            id: problem
            objectName: "myCodeProblem"
            width: parent.width
            visible: code.failed
            VelkGlyph {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 64
                iconText: "!"
                tint: VelkTheme.colors.warning
            }
            Item { width: 1; height: 14 }
            VelkText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: code.failedWithReason ? qsTr("No Wi-Fi") : qsTr("Something went wrong")
                role: "titleSmall"
                color: VelkTheme.colors.text
            }
            Item { width: 1; height: 4 }
            VelkText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: code.errorText
                textFormat: Text.PlainText
                role: "bodySmall"
                wrapMode: Text.WordWrap
                color: VelkTheme.colors.textSecondary
                Accessible.role: Accessible.AlertMessage
            }
            Item { width: 1; height: 18 }
            VelkButton {
                objectName: "myCodeRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Retry")
                onClicked: code.retry()
            }
        }
    }

    Column {
        width: parent.width
        visible: !code.failed && code.link !== ""
        Item { width: 1; height: 12 }
        VelkText {
            anchors.horizontalCenter: parent.horizontalCenter
            // A blank keeps the line while there is no countdown, so nothing below moves.
            text: code.countdown === "" ? " " : code.countdown
            role: "meta"
            size: 12
            color: VelkTheme.colors.textTertiary
        }
        Item { width: 1; height: 16 }
        VelkButton {
            objectName: "copyLink"
            width: parent.width
            tone: "secondary"
            text: qsTr("Copy link")
            onClicked: {
                code.copy(code.link)
                VelkToasts.show(qsTr("Link copied"), VelkToasts.Success)
            }
        }
    }

    Column {
        width: parent.width
        visible: code.browserAddress !== ""
        Item { width: 1; height: 16 }
        VelkCard {
            width: parent.width
            Item {
                width: parent.width
                height: Math.max(addressText.height, 48)
                Column {
                    id: addressText
                    anchors.left: parent.left
                    anchors.right: copyAddress.left
                    anchors.verticalCenter: parent.verticalCenter
                    VelkEyebrow { label: qsTr("Browser address") }
                    Item { width: 1; height: 4 }
                    TextEdit {
                        objectName: "browserAddress"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        text: code.browserAddress
                        color: VelkTheme.colors.text
                        font.pixelSize: 14
                        activeFocusOnTab: false
                    }
                    Item { width: 1; height: 2 }
                    VelkText {
                        text: qsTr("Works on the same Wi-Fi without internet")
                        role: "meta"
                        size: 11
                        color: VelkTheme.colors.textTertiary
                    }
                }
                VelkIconButton {
                    id: copyAddress
                    objectName: "copyAddress"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: 48
                    iconSize: 22
                    iconText: VelkIcons.contentCopy
                    tooltip: qsTr("Copy browser address")
                    onClicked: {
                        code.copy(code.browserAddress)
                        VelkToasts.show(qsTr("Address copied"), VelkToasts.Success)
                    }
                }
            }
        }
    }
}
