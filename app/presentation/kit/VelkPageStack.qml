import QtQuick
import Parvolan.Theme
import Parvolan.Kit

// Pages pushed over one another: a new page slides in from the right edge while the page it
// covers drifts left by up to 24 % of the width under a darkening scrim; popping plays it
// backwards. With reduced motion pages change at once. Each page sits in a VelkRouteScope
// naming its holder, so bars and markers inside it know their page. Only the window's root
// stack sets `observedByChrome`: the bottom chrome follows that stack's pages, not those of a
// stack nested inside one of them (a tab's own pages belong to the outer page).
// With `fades` on (the pages of a desktop tab) a new page fades in while sliding 1.5 % of the
// width from the right over 300 ms, the page it covers fades out, and a pop plays back over 220 ms.
Item {
    id: stack

    property bool observedByChrome: false
    property bool fades: false

    readonly property int depth: pages.children.length
    readonly property Item currentPage: stack.depth > 0 ? pages.children[stack.depth - 1].page : null
    property real travel: 1
    property bool popping: false

    clip: true

    // Pushes a page made from `component` with `props`; returns it.
    function push(component, props) {
        // A page still leaving goes at once, so the page coming in is the one on top.
        if (back.running) {
            back.stop()
            stack.dropTop()
        }
        holderComponent.createObject(pages, { pageComponent: component, pageProps: props || {} })
        stack.popping = false
        stack.travel = VelkTheme.motion.animationsDisabled ? 1 : 0
        if (stack.travel < 1)
            slide.restart()
        return stack.currentPage
    }
    function pop() {
        if (stack.depth < 2)
            return
        stack.popping = true
        if (VelkTheme.motion.animationsDisabled) {
            stack.dropTop()
            return
        }
        slide.stop()
        back.restart()
    }
    function dropTop() {
        const top = pages.children[stack.depth - 1]
        if (stack.observedByChrome)
            VelkBottomChrome.pop(top)
        top.parent = null
        top.destroy()
        stack.popping = false
        stack.travel = 1
    }
    // Pops down to `depth` pages at once, without motion.
    function dropTo(depth) {
        if (back.running) {
            back.stop()
            stack.dropTop()
        }
        while (stack.depth > Math.max(0, depth))
            stack.dropTop()
    }
    // The curved progress of page `index` coming in, and of the page above it covering it. A
    // fading page leaves along a quicker curve than it came in.
    function primaryOf(index) {
        if (index !== stack.depth - 1 || stack.depth < 2)
            return 1
        return stack.fades && stack.popping ? VelkRules.ease(0.4, 0, 1, 1, stack.travel)
                                            : VelkRules.ease(0.23, 1, 0.32, 1, stack.travel)
    }
    function secondaryOf(index) {
        if (index === stack.depth - 2)
            return VelkRules.ease(0.23, 1, 0.32, 1, stack.travel)
        return index < stack.depth - 2 ? 1 : 0
    }

    NumberAnimation { id: slide; target: stack; property: "travel"; from: 0; to: 1; duration: stack.fades ? 300 : 400 }
    NumberAnimation {
        id: back
        target: stack
        property: "travel"
        to: 0
        duration: stack.fades ? 220 : 300
        onFinished: stack.dropTop()
    }

    // qmllint disable unqualified
    Component {
        id: holderComponent
        // The holder is the page's route and names itself as such for everything inside it;
        // inside it the page and its scrim slide together.
        VelkRouteScope {
            id: holder
            objectName: "pageScope"
            route: holder
            // Bound, not copied: a page pushed before the stack is laid out, or a window
            // resized later, keeps the stack's size.
            width: stack.width
            height: stack.height
            required property Component pageComponent
            required property var pageProps
            property Item page: null
            // The chrome hears of the new page before the page is in it: a push from a stack it
            // has not seen before starts afresh, which would drop reports the page's bars made
            // already. Made inside its holder, the page goes with it: a popped page does not
            // linger until the collector takes it, when its bindings would run against a half
            // torn-down scene.
            Component.onCompleted: {
                if (stack.observedByChrome)
                    VelkBottomChrome.push(holder, stack)
                holder.page = holder.pageComponent.createObject(bodyItem, holder.pageProps)
                holder.page.anchors.fill = bodyItem
            }
            readonly property int position: {
                for (let i = 0; i < stack.depth; ++i)
                    if (pages.children[i] === holder)
                        return i
                return -1
            }
            // A fading stack's covered page is gone from sight once the page above has faded in:
            // it is then hidden outright, so neither the pointer nor assistive tools find it.
            visible: holder.position === stack.depth - 1
                     || (holder.position === stack.depth - 2 && (!stack.fades || body.opacity > 0))
            Item {
                id: body
                width: holder.width
                height: holder.height
                x: stack.fades ? 0.015 * stack.width * (1 - stack.primaryOf(holder.position))
                               : VelkRules.pageOffset(stack.primaryOf(holder.position), stack.secondaryOf(holder.position), stack.width)
                opacity: stack.fades ? stack.primaryOf(holder.position) * (1 - stack.secondaryOf(holder.position)) : 1
                Item { id: bodyItem; anchors.fill: parent }
                Rectangle {
                    objectName: "scrim"
                    anchors.fill: parent
                    color: "black"
                    opacity: stack.fades ? 0 : VelkRules.pageScrimAlpha(stack.secondaryOf(holder.position))
                    visible: opacity > 0
                }
            }
        }
    }
    Item { id: pages; anchors.fill: parent }
}
