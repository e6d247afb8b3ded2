import QtQuick
import Parvolan.Kit
import Parvolan.Theme

// Every piece of the kit on one page, for looking at and for the no-warning render test.
VelkThemeReveal {
    id: gallery

    property alias overlays: overlayHost
    property alias menuButton: menuButton
    property alias flight: heroFlight
    property alias heroTile: heroTile
    property alias heroTarget: heroTarget
    width: 1100
    height: 1400

    Rectangle { anchors.fill: parent; color: VelkTheme.colors.background }

    Flow {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        VelkButton { text: "Primary"; tone: "primary" }
        VelkButton { text: "Secondary"; tone: "secondary"; iconText: "+" }
        VelkButton { text: "Ghost"; tone: "ghost" }
        VelkButton { text: "Danger"; tone: "danger" }
        VelkButton { text: "Signal"; tone: "signal" }
        VelkButton { text: "Small"; small: true }
        VelkButton { text: "Compact"; compact: true }
        VelkButton { text: "Loading"; loading: true }
        VelkButton { text: "Disabled"; actionable: false }
        VelkIconButton { iconText: "\u2699"; tooltip: "Settings"; filled: true }
        VelkIconButton { iconText: "\u2605"; tooltip: "Favourite"; actionable: false }
        VelkBackButton {}
        VelkBadge { label: "Live"; pulse: true; tint: VelkTheme.colors.success }
        VelkBadge { label: "New"; upper: true }
        VelkBadge { label: "Shared"; iconText: VelkIcons.check; tint: VelkTheme.colors.warning }
        VelkSpinner {}
        VelkSegmented {
            width: 360
            options: [ { value: 1, label: "Grid", icon: "\u25A6" }, { value: 2, label: "List" }, { value: 3, label: "Columns" } ]
            value: 2
        }
        VelkSegmented {
            width: 120
            small: true
            options: [ { value: 1, label: "Everything" }, { value: 2, label: "Nothing at all" } ]
            value: 1
        }
        VelkLiquidPill { width: 240; height: 44; count: 4; index: 2 }
        VelkLiquidBar { width: 240; value: 0.6 }
        VelkLiquidBar { width: 240; value: 0.3; tint: VelkTheme.colors.success }
        VelkCard {
            tappable: true
            width: 260
            VelkFact { width: 228; label: "Size"; value: "4.2 MB" }
        }
        VelkGroup {
            width: 420
            VelkRow {
                title: "Photos"
                subtitle: "1,204 items"
                leading: Component { VelkGlyph { iconText: "\u25A3"; tint: VelkTheme.colors.accent } }
                trailing: Component { VelkText { text: "\u203A"; size: 20 } }
            }
            VelkRow { title: "Selected row"; selected: true; dense: true }
            VelkRow { title: "Forget device"; destructive: true }
            VelkRow {
                title: "With a line below"
                below: Component { VelkLiquidBar { value: 0.4 } }
            }
        }
        VelkEyebrow { width: 300; label: "Devices"; trailing: Component { VelkBadge { label: "2" } } }
        VelkGlyph { iconText: "\u263A" }
        VelkKindTile { kind: "photos" }
        VelkKindTile { kind: "code"; size: 56 }
        VelkKindCard { name: "archive.tar.gz" }
        VelkKindCard { name: "notes" }
        VelkFolderArt { size: 64 }
        VelkFrost { width: 200; height: 80; VelkText { anchors.centerIn: parent; text: "Frosted" } }
        VelkGlass { width: 200; height: 80; VelkText { anchors.centerIn: parent; text: "Glass" } }
        VelkEmpty { width: 320; title: "Nothing here"; body: "Files you receive appear here."; action: Component { VelkButton { text: "Connect"; small: true } } }
        VelkSearchField { width: 320; hint: "Search or ask" }
        VelkSearchField { width: 240; hint: "Compact"; compact: true; text: "query" }
        VelkUnderlineTabs {
            width: 420
            tabs: [ { value: "all", label: "All files" }, { value: "photos", label: "Photos" }, { value: "docs", label: "Documents" } ]
            value: "photos"
        }
        VelkMenuButton {
            id: menuButton
            width: 120
            height: 40
            tooltip: "Sort"
            title: "Sort by"
            entries: () => [
                { value: "name", label: "Name", icon: "A", checked: true, shortcut: "Ctrl+1" },
                { value: "date", label: "Date", icon: "D", shortcut: "Ctrl+2" },
                { value: "gone", label: "Unavailable", icon: "X", enabled: false, dividerAbove: true },
            ]
            VelkText { anchors.centerIn: parent; text: "Sort" }
        }
        VelkPopIn { width: 60; height: 60; VelkGlyph { iconText: "\u2605"; tint: VelkTheme.colors.accent2 } }
        VelkAppearanceCard { width: 380 }
        VelkReveal { index: 2; width: 160; height: 30; VelkText { text: "Revealed row" } }
        VelkPulseRings { width: 40; height: 40; VelkGlyph { size: 40; iconText: "◉" } }
        VelkLiquidSurface { width: 80; height: 80 }
        VelkWordReveal { width: 400; text: "Drop files to send them" }
        VelkPageStack {
            id: pageStack
            width: 300
            height: 120
            observedByChrome: true
            Component.onCompleted: {
                pageStack.push(galleryPage, { label: "First page" })
                pageStack.push(galleryPage, { label: "Second page" })
            }
        }
    }

    Component {
        id: galleryPage
        Rectangle {
            property string label
            color: VelkTheme.colors.surface
            VelkText { anchors.centerIn: parent; text: parent.label }
            VelkBottomBar {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 28
                Rectangle { width: parent.width; height: 28; color: VelkTheme.colors.surfaceRaised }
            }
            VelkHideFloatingChrome {}
        }
    }

    Rectangle { id: heroTile; x: 24; y: 1300; width: 60; height: 60; radius: 12; color: VelkTheme.colors.accent }
    Rectangle { id: heroTarget; x: 600; y: 1200; width: 240; height: 160; color: VelkTheme.colors.accent }
    VelkHeroFlight { id: heroFlight }
    VelkOverlayHost { id: overlayHost }
    VelkToastLayer {}
}
