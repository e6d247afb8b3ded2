import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Thumbs
import Parvolan.Viewers

// The page of an Android package: its name, version, what it needs to run, what it holds and
// the permissions it asks for, read from the package itself. This computer installs no package,
// so the page offers no install; a package it cannot read says so.
Item {
    id: page

    required property string path
    required property VelkViewerPageHost host

    property bool showAll: false
    // A drag down from the details' top, or up at their end, pulls the viewer.
    readonly property bool pullsViewer: true
    readonly property real scrollY: flick.visible ? -flick.contentY : 0
    readonly property bool atTop: !flick.visible || flick.atYBeginning
    function firstOf(list, count) { return list.slice(0, count) }

    VelkPackageReader {
        id: reader
        path: page.path
        warm: page.host.warm
    }

    Item {
        anchors.fill: parent
        anchors.topMargin: page.host.safeTop + 68
        anchors.bottomMargin: page.host.insetBottom

        VelkEmpty {
            objectName: "packageUnread"
            anchors.centerIn: parent
            width: Math.min(parent.width, 440)
            visible: reader.state === "idle" || reader.state === "failed"
            title: reader.state === "failed" ? "Can't read this APK" : "App info"
            body: reader.state === "failed"
                  ? "It may be damaged, still downloading, or one part of a split app. Use \"Open with another app\" from the menu."
                  : "Details about this APK will appear here."
            kind: "folder"
            iconText: VelkIcons.apps
        }
        VelkSpinner {
            anchors.centerIn: parent
            size: 26
            visible: reader.state === "loading"
            running: visible
        }
        Flickable {
            id: flick
            objectName: "packageDetails"
            anchors.fill: parent
            visible: reader.state === "ready"
            contentHeight: column.height + 44
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Column {
                id: column
                x: (flick.width - width) / 2
                y: 12
                width: Math.min(flick.width - 40, 560)
                spacing: 0
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 96
                    height: 96
                    radius: 28
                    color: VelkTheme.colors.surfaceRaised
                    VelkKindTile { anchors.centerIn: parent; size: 72; kind: "apps" }
                    VelkThumb {
                        anchors.fill: parent
                        anchors.margins: 8
                        path: page.path
                        kind: "apk"
                        px: VelkThumbs.thumbPx(96, Screen.devicePixelRatio)
                        fit: Image.PreserveAspectFit
                    }
                }
                Item { width: 1; height: 16 }
                VelkText {
                    objectName: "packageLabel"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "title"
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    text: reader.label
                }
                Item { width: 1; height: 5 }
                VelkText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    role: "meta"
                    size: 11.5
                    color: VelkTheme.colors.textSecondary
                    text: reader.packageName
                }
                Item { width: 1; height: 14 }
                VelkBadge {
                    objectName: "packageVersion"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: reader.versionBadge
                }
                Item { width: 1; height: 28 }
                VelkEyebrow { label: "About this app" }
                Item { width: 1; height: 10 }
                VelkGroup {
                    width: parent.width
                    Repeater {
                        model: reader.about
                        delegate: VelkRow {
                            required property var modelData
                            width: parent ? parent.width : 0
                            title: modelData.title
                            subtitle: modelData.subtitle
                            tappable: false
                        }
                    }
                }
                Item { width: 1; height: 28 }
                VelkEyebrow {
                    label: reader.permissions.length === 0 ? "Permissions" : "Permissions  ·  " + reader.permissions.length
                }
                Item { width: 1; height: 10 }
                VelkCard {
                    width: parent.width
                    visible: reader.permissions.length === 0
                    VelkText {
                        role: "bodySmall"
                        color: VelkTheme.colors.textSecondary
                        text: "This app asks for no permissions."
                    }
                }
                VelkGroup {
                    objectName: "packagePermissions"
                    width: parent.width
                    visible: reader.permissions.length > 0
                    Repeater {
                        model: page.showAll ? reader.permissions : page.firstOf(reader.permissions, 8)
                        delegate: VelkRow {
                            required property var modelData
                            width: parent ? parent.width : 0
                            title: modelData.title
                            subtitle: modelData.subtitle
                            tappable: false
                        }
                    }
                    VelkRow {
                        objectName: "packageShowAll"
                        width: parent ? parent.width : 0
                        visible: !page.showAll && reader.permissions.length > 8
                        title: "Show all " + reader.permissions.length
                        onClicked: page.showAll = true
                    }
                }
            }
        }
    }
}
