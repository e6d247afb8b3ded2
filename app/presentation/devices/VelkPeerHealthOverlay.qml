import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Devices

// Near the bottom edge, one card per device whose link is reconnecting, was lost, is away or
// has just come back; at most four, with "<n> more" above them. It hides while the bottom
// chrome is hidden (a modal is up).
Item {
    id: overlay

    // Tests hand their own model.
    property VelkPeerHealthModel model: VelkPeerHealthModel {}
    readonly property bool hiddenNow: VelkBottomChrome.hidden

    anchors.fill: parent

    function toneColor(token) {
        const colors = VelkTheme.colors
        return token === "warning" ? colors.warning : token === "danger" ? colors.danger
             : token === "success" ? colors.success : colors.textSecondary
    }

    Column {
        id: stack
        width: Math.min(520, overlay.width) - 24
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Math.max(VelkBottomChrome.inset, 0) + 10 - (overlay.hiddenNow ? 20 : 0)
        spacing: 8
        opacity: overlay.hiddenNow ? 0 : 1
        enabled: !overlay.hiddenNow
        Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(260) } }

        Rectangle {
            visible: overlay.model.hidden > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: more.implicitWidth + 24
            height: more.implicitHeight + 10
            radius: 999
            color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceRaised : VelkTheme.colors.surface
            border.width: 1
            border.color: VelkTheme.colors.hairline
            VelkText {
                id: more
                anchors.centerIn: parent
                text: qsTr("%1 more").arg(overlay.model.hidden)
                role: "meta"
                size: 11.5
                color: VelkTheme.colors.textSecondary
            }
        }

        Repeater {
            model: overlay.model
            delegate: Rectangle {
                id: card
                required property int entry
                required property string kind
                required property string title
                required property string subtitle
                required property string tone
                required property bool leaving
                required property bool swipeable
                required property bool busy
                readonly property color toneColor: overlay.toneColor(card.tone)

                objectName: "healthCard-" + card.entry
                width: stack.width
                height: content.implicitHeight + 24
                radius: 20
                color: VelkTheme.colors.isDark ? VelkTheme.colors.surfaceRaised : VelkTheme.colors.surface
                border.width: 1
                border.color: Qt.alpha(card.toneColor, 0.32)
                opacity: card.leaving ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: VelkTheme.motion.scaled(200) } }
                Accessible.role: Accessible.AlertMessage
                Accessible.name: card.title + ". " + card.subtitle

                Timer {
                    running: card.leaving
                    interval: Math.max(1, VelkTheme.motion.scaled(200))
                    onTriggered: overlay.model.left(card.entry)
                }
                DragHandler {
                    enabled: card.swipeable
                    yAxis.enabled: false
                    onActiveChanged: if (!active && Math.abs(card.x) > card.width * 0.35) overlay.model.swiped(card.entry)
                                     else if (!active) card.x = 0
                }

                Column {
                    id: content
                    x: 12
                    y: 12
                    width: card.width - 20
                    spacing: 6
                    Row {
                        width: parent.width
                        spacing: 12
                        Item {
                            width: 44
                            height: 44
                            VelkCheckBurst { visible: card.kind === "back"; anchors.centerIn: parent; size: 36; tint: card.toneColor }
                            Rectangle {
                                visible: card.kind !== "back"
                                anchors.fill: parent
                                radius: 22
                                color: Qt.alpha(card.toneColor, 0.14)
                                border.width: 1
                                border.color: Qt.alpha(card.toneColor, 0.3)
                                VelkIcon {
                                    anchors.centerIn: parent
                                    glyph: card.kind === "reconnecting" ? VelkIcons.sync : card.kind === "lost" ? VelkIcons.close : VelkIcons.wifiOff
                                    size: 20
                                    color: card.toneColor
                                }
                            }
                        }
                        Column {
                            width: parent.width - 44 - 12 - 4
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            VelkText {
                                width: parent.width
                                text: card.title
                                textFormat: Text.PlainText
                                role: "label"
                                size: 15
                                weight: Font.DemiBold
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                            }
                            VelkText {
                                width: parent.width
                                text: card.subtitle
                                role: "bodySmall"
                                color: VelkTheme.colors.textSecondary
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                            }
                        }
                    }
                    Row {
                        visible: card.kind !== "back"
                        x: 56
                        spacing: 8
                        VelkButton {
                            visible: card.kind === "reconnecting"
                            small: true
                            tone: "secondary"
                            text: qsTr("Retry now")
                            onClicked: overlay.model.retry(card.entry)
                        }
                        VelkButton {
                            visible: card.kind === "lost"
                            small: true
                            text: qsTr("Reconnect")
                            loading: card.busy
                            onClicked: overlay.model.reconnect(card.entry)
                        }
                        VelkButton {
                            visible: card.kind === "lost" || card.kind === "away"
                            small: true
                            tone: "ghost"
                            text: qsTr("Dismiss")
                            onClicked: overlay.model.dismiss(card.entry)
                        }
                    }
                }
            }
        }
    }
}
