import QtQuick
import Parvolan.Kit
import Parvolan.Theme

// The one place of a window where sheets, panels and menus open; it fills the window, above
// its pages. Every call returns a promise of the result: the value a sheet or menu closed
// with, null after a dismissal (false for `confirm`). Wide windows (see VelkRules.desktopLayout)
// and floating windows get panels and pop-up menus; narrow ones get bottom sheets.
Item {
    id: host

    property bool floating: false
    // The window's page layer, under this host: the glass of sheets, panels and menus blurs it.
    property Item backdrop: null
    readonly property bool desktop: VelkRules.desktopLayout(host.width, host.floating)
    readonly property int openCount: layers.children.length
    readonly property Item topSurface: host.openCount > 0 ? layers.children[host.openCount - 1] : null
    // The open surfaces that still hold the window's keys. One already answered or dismissed plays
    // its way out for a moment (longer on a busy machine) and holds none: a key pressed as the hand
    // moves on from its button acts on the window at once instead of being lost.
    readonly property int holdingCount: {
        let holding = 0
        for (let i = 0; i < layers.children.length; ++i) {
            if (!host.leaving(layers.children[i]))
                ++holding
        }
        return holding
    }

    anchors.fill: parent
    z: 900
    Component.onCompleted: {
        VelkOverlays.host = host
        VelkOverlays.backdrop = host.backdrop
    }
    Component.onDestruction: {
        if (VelkOverlays.host !== host)
            return
        VelkOverlays.host = null
        VelkOverlays.backdrop = null
    }
    onBackdropChanged: if (VelkOverlays.host === host) VelkOverlays.backdrop = host.backdrop

    Item { id: layers; anchors.fill: parent }

    // Tab and Shift+Tab stay inside the open sheet, panel or menu, as in a dialog: when the
    // keyboard walks out of it, it comes round to the surface's other end, so the window behind
    // cannot be reached (nor acted on) while something covers it.
    property Item lastInside: null
    Connections {
        target: host.Window.window
        function onActiveFocusItemChanged() { host.holdFocus() }
    }
    function inside(item, surface) {
        for (let up = item; up; up = up.parent) {
            if (up === surface)
                return true
        }
        return false
    }
    function leaving(surface) {
        return surface.closing === true || surface.reversing === true
    }
    function holdFocus() {
        const top = host.topSurface
        const item = host.Window.activeFocusItem
        const from = host.lastInside
        host.lastInside = null
        if (!top || !item || host.leaving(top))
            return
        if (host.inside(item, top)) {
            host.lastInside = item
            return
        }
        if (!from || !host.inside(from, top))
            return
        const first = top.nextItemInFocusChain(true)
        if (!first || !host.inside(first, top)) {
            top.forceActiveFocus()
            return
        }
        if (from.nextItemInFocusChain(true) === item) {
            first.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        let last = first
        for (let step = 0; step < 500; ++step) {
            const next = last.nextItemInFocusChain(true)
            if (!next || next === first || !host.inside(next, top))
                break
            last = next
        }
        last.forceActiveFocus(Qt.BacktabFocusReason)
    }
    // When a sheet, panel or menu leaves, the keyboard goes back to what had it before the
    // surface opened, as it does when a dialog closes; otherwise it would stay with the vanished
    // surface and the page's keys would wait for a click. A follow-up that has already taken
    // the keyboard (a sheet opened by the choice, a viewer) keeps it. What had the keyboard may
    // itself be gone by then (the choice closed the page it was on): the pages under this host
    // take it, rather than this layer, which the window's keys would have to pass.
    // It goes back the moment the surface is answered or dismissed, not once the surface has
    // played its way out: text typed in that moment would otherwise land in the leaving surface
    // and be lost. Once the surface is gone it is given back again, should what it went to have
    // gone meanwhile.
    function release(surface) {
        if (host.leaving(surface))
            host.returnFocus(surface)
    }
    function returnFocus(surface) {
        const back = surface.returnFocus
        const item = host.Window.activeFocusItem
        if (item && item !== host.Window.contentItem && !host.inside(item, surface))
            return
        if (back && back.visible && back.enabled)
            back.forceActiveFocus()
        else if (host.backdrop)
            host.backdrop.forceActiveFocus()
    }
    // What a new surface gives the keyboard back to: what has it now, unless that lies in a
    // surface already leaving (a sheet opened by another sheet's answer), which would take it
    // away; then what that surface was to give it back to.
    function focusToReturn() {
        const item = host.Window.activeFocusItem
        for (let i = layers.children.length - 1; i >= 0; --i) {
            const surface = layers.children[i]
            if (host.leaving(surface) && host.inside(item, surface))
                return surface.returnFocus
        }
        return item
    }
    Component { id: modalComponent; VelkModal {} }
    Component { id: menuComponent; VelkMenuPopup {} }
    Component { id: menuSheet; VelkMenuSheet {} }
    Component { id: confirmSheet; VelkConfirmSheet {} }
    Component { id: nameSheetComponent; VelkNameSheet {} }
    Component { id: shareSheetComponent; VelkShareSheet {} }

    // "Share via Parvolan" was chosen in a share sheet opened without its own way to send:
    // whoever owns the send flow opens it for `paths`.
    signal sendAsked(var paths)

    // Shows `content` as a sheet or panel. Options: dismissible (true), showHandle (true),
    // enableDrag (true: a sheet may be pulled down to dismiss it; panels ignore it), dismissLabel
    // (what a screen reader calls the tap outside that closes it), panelWidth, panelHeight,
    // panelAlign and panelScale (a wide window's panel: see VelkModal), props (initial properties
    // of the content, which declares `property var sheet`).
    function openSheet(content, options) {
        const opts = options || {}
        return new Promise(resolve => {
            const modal = modalComponent.createObject(layers, {
                returnFocus: host.focusToReturn(),
                desktop: host.desktop,
                dismissible: opts.dismissible !== false,
                showHandle: opts.showHandle !== false,
                draggable: opts.enableDrag !== false,
                dismissLabel: opts.dismissLabel || qsTr("Dismiss"),
                panelWidth: opts.panelWidth || 480,
                panelHeight: opts.panelHeight || 0,
                panelAlign: opts.panelAlign || 0,
                panelScale: opts.panelScale || 0.98,
                content: content,
                props: opts.props || {},
            })
            modal.closingChanged.connect(() => host.release(modal))
            modal.settled.connect(resolve)
            VelkBottomChrome.push(modal)
            modal.gone.connect(() => host.returnFocus(modal))
            modal.gone.connect(() => modal.destroy())
        })
    }

    // Options: title, message, confirmLabel, iconText, danger (true), dismissible (true).
    function confirm(options) {
        const opts = options || {}
        return host.openSheet(confirmSheet, {
            dismissible: opts.dismissible !== false,
            enableDrag: opts.dismissible !== false,
            props: {
                title: opts.title || "",
                message: opts.message || "",
                confirmLabel: opts.confirmLabel || qsTr("Confirm"),
                iconText: opts.iconText || VelkIcons.error,
                danger: opts.danger !== false,
            },
        }).then(result => result === true)
    }

    function askName(title, value) {
        return host.openSheet(nameSheetComponent, { props: { title: title, value: value || "" } })
    }

    // Offers to share `paths` through Parvolan (`onVelkSend(paths)` when given, else
    // `sendAsked`) or by putting the files on the clipboard. The promise settles once the choice
    // has been carried out, with the choice ("velk", "copy") or null; a failure shows a toast.
    function share(paths, onVelkSend) {
        const files = paths || []
        const failed = error => {
            console.info("Sharing " + files.length + " files failed: " + error)
            VelkToasts.show(qsTr("Could not share this file. Please try again."), VelkToasts.Danger)
            return null
        }
        return host.openSheet(shareSheetComponent, { props: { paths: files } }).then(choice => {
            if (choice === "velk") {
                if (!onVelkSend) {
                    host.sendAsked(files)
                    return choice
                }
                return Promise.resolve(onVelkSend(files)).then(() => choice)
            }
            if (choice !== "copy")
                return null
            if (!VelkShare.copyFiles(files))
                throw new Error("the files could not be put on the clipboard")
            VelkToasts.show(qsTr("Copied. Paste into any app."), VelkToasts.Success)
            return choice
        }).catch(failed)
    }

    // `entries`: a list of { value, label, icon, checked, destructive, shortcut, enabled,
    // dividerAbove }. Options: anchor (a rect in this host's coordinates), at (a point),
    // title, subtitle.
    function openMenu(entries, options) {
        const opts = options || {}
        if (!host.desktop) {
            return host.openSheet(menuSheet, {
                props: { entries: entries, title: opts.title || "", subtitle: opts.subtitle || "" },
            })
        }
        let anchorRect
        let origin
        if (opts.anchor !== undefined) {
            anchorRect = opts.anchor
            origin = Qt.point(anchorRect.x, anchorRect.y + anchorRect.height + 8)
        } else {
            const at = opts.at !== undefined ? opts.at : Qt.point(host.width / 2, host.height / 2)
            anchorRect = Qt.rect(at.x - 8, at.y - 8, 16, 16)
            origin = at
        }
        return new Promise(resolve => {
            const menu = menuComponent.createObject(layers, {
                returnFocus: host.focusToReturn(),
                entries: entries,
                title: opts.title || "",
                subtitle: opts.subtitle || "",
                anchorRect: anchorRect,
                origin: origin,
                flipLine: anchorRect.y - 8,
            })
            menu.reversingChanged.connect(() => host.release(menu))
            menu.settled.connect(resolve)
            VelkBottomChrome.push(menu)
            menu.gone.connect(() => host.returnFocus(menu))
            menu.gone.connect(() => menu.destroy())
        })
    }

    // The rectangle of `item` in this host's coordinates, for `anchor`.
    function rectOf(item) {
        const corner = item.mapToItem(host, 0, 0)
        return Qt.rect(corner.x, corner.y, item.width, item.height)
    }
}
