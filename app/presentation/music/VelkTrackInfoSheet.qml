import QtQuick
import QtQuick.Controls.Basic as Controls
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Music

// Delegates and components here reach the ids around them; the linter of this Qt cannot follow them.
// qmllint disable unqualified

// Everything known about one audio file, in a sheet: the header with the art, title, byline and
// badges, the sections of facts, the lyrics and every tag. A tap on a tag copies its value.
Item {
    id: info

    property var sheet: null
    property string path: ""
    property bool lyricsOpen: false
    property bool allTags: false

    objectName: "trackInfo"
    implicitHeight: Math.min(scroller.contentHeight + 28, (info.Window.window ? info.Window.window.height : 800) * 0.88)
    implicitWidth: 520

    VelkTrackFacts {
        id: facts
        path: info.path
    }

    // The first `count` entries of a list the details give (a plain array to the linter).
    function firstOf(list, count) { return list.slice(0, count) }

    function toneColor(tone) {
        switch (tone) {
        case "accent": return VelkTheme.colors.accentText
        case "accent2": return VelkTheme.colors.accent2
        case "success": return VelkTheme.colors.success
        default: return VelkTheme.colors.textSecondary
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: 4
        contentHeight: column.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Controls.ScrollBar.vertical: Controls.ScrollBar {}

        Column {
            id: column
            x: 20
            width: scroller.width - 40
            spacing: 0

            // Header
            Item { width: 1; height: 8 }
            VelkMusicArt {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 132; height: 132
                radius: 26
                path: info.path
            }
            Item { width: 1; height: 16 }
            VelkText {
                objectName: "infoTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                role: "title"
                wrapMode: Text.Wrap
                maximumLineCount: 3
                text: facts.title
            }
            VelkText {
                objectName: "infoSubtitle"
                width: parent.width
                topPadding: 5
                visible: facts.subtitle !== ""
                horizontalAlignment: Text.AlignHCenter
                role: "bodySmall"
                color: VelkTheme.colors.textSecondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                text: facts.subtitle
            }
            Item { width: 1; height: 14; visible: facts.known }
            Flow {
                objectName: "infoBadges"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, implicitWidth)
                spacing: 8
                Repeater {
                    model: facts.badges
                    VelkBadge {
                        required property var modelData
                        label: modelData.text
                        upper: true
                        tint: info.toneColor(modelData.tone)
                    }
                }
            }

            // While the details load.
            Row {
                visible: !facts.known
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: 28
                bottomPadding: 28
                spacing: 10
                VelkSpinner { size: 14; stroke: 2; color: VelkTheme.colors.textTertiary }
                VelkText { role: "eyebrow"; text: "READING TAGS" }
            }

            Repeater {
                model: facts.sections
                Column {
                    required property var modelData
                    width: column.width
                    topPadding: 24
                    spacing: 10
                    VelkEyebrow { width: parent.width; label: modelData.title }
                    VelkCard {
                        width: parent.width
                        height: lines.height + 12
                        Column {
                            id: lines
                            x: 16; y: 6
                            width: parent.width - 32
                            Repeater {
                                model: modelData.lines
                                VelkFact {
                                    required property var modelData
                                    width: lines.width
                                    label: modelData.label
                                    value: modelData.value
                                }
                            }
                            VelkText {
                                visible: modelData.lines.length === 0
                                topPadding: 9; bottomPadding: 9
                                role: "bodySmall"
                                color: VelkTheme.colors.textSecondary
                                text: modelData.emptyText
                            }
                        }
                    }
                }
            }

            Column {
                visible: facts.lyrics !== ""
                width: column.width
                topPadding: 24
                spacing: 10
                VelkEyebrow { width: parent.width; label: "Lyrics" }
                VelkMusicButton {
                    size: 30; iconSize: 13; label: "Copy lyrics"; iconText: VelkIcons.contentCopy
                    onClicked: VelkMusic.copy(facts.lyrics, "Lyrics copied")
                }
                VelkCard {
                    width: parent.width
                    height: lyricsText.height + 36 + (facts.longLyrics ? 26 : 0)
                    VelkText {
                        id: lyricsText
                        x: 18; y: 18
                        width: parent.width - 36
                        role: "body"
                        wrapMode: Text.Wrap
                        lineHeight: 1.6
                        maximumLineCount: info.lyricsOpen ? 100000 : 8
                        text: facts.lyrics
                    }
                    VelkText {
                        visible: facts.longLyrics
                        x: 18
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 14
                        role: "eyebrow"
                        color: VelkTheme.colors.accentText
                        text: info.lyricsOpen ? "SHOW LESS" : "SHOW ALL LYRICS"
                    }
                    TapHandler { enabled: facts.longLyrics; onTapped: info.lyricsOpen = !info.lyricsOpen }
                }
            }

            Column {
                width: column.width
                topPadding: 24
                spacing: 10
                visible: facts.known
                VelkEyebrow { objectName: "tagHeading"; width: parent.width; label: facts.tagHeading }
                VelkCard {
                    visible: facts.tags.length === 0
                    width: parent.width
                    height: 54
                    VelkText {
                        x: 18; anchors.verticalCenter: parent.verticalCenter
                        role: "bodySmall"
                        color: VelkTheme.colors.textSecondary
                        text: "This file carries no tags."
                    }
                }
                VelkGroup {
                    visible: facts.tags.length > 0
                    width: parent.width
                    Repeater {
                        model: info.allTags ? facts.tags : info.firstOf(facts.tags, 10)
                        VelkRow {
                            required property var modelData
                            width: parent ? parent.width : 0
                            title: modelData.label
                            subtitle: modelData.value
                            trailing: Component {
                                VelkText { role: "meta"; size: 10; color: VelkTheme.colors.textTertiary; text: modelData.source }
                            }
                            onClicked: VelkMusic.copy(modelData.value, modelData.label + " copied")
                        }
                    }
                    VelkRow {
                        visible: !info.allTags && facts.tags.length > 10
                        width: parent ? parent.width : 0
                        title: "Show all " + facts.tags.length
                        onClicked: info.allTags = true
                    }
                }
            }
        }
    }
}
