import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

// Renders every kit piece in both themes (the ctest entries run it at scale 1 and 2) and
// fails on any warning, binding loops included.
TestCase {
    id: test
    name: "Gallery"
    width: 1100
    height: 1400
    visible: true
    when: windowShown

    Component { id: galleryComponent; KitGallery {} }

    function init() { failOnWarning(/.*/) }
    function cleanup() { VelkTheme.appearance.mode = "light" }

    function test_rendersCleanly_data() {
        return [ { tag: "light", mode: "light" }, { tag: "dark", mode: "dark" } ]
    }
    function test_rendersCleanly(data) {
        VelkTheme.appearance.mode = data.mode
        const gallery = createTemporaryObject(galleryComponent, test)
        verify(waitForRendering(gallery))
        VelkToasts.show("Saved to Downloads", VelkToasts.Success)
        mouseClick(gallery.menuButton)
        compare(gallery.overlays.openCount, 1)
        verify(waitForRendering(gallery))
        keyClick(Qt.Key_Escape)
        tryCompare(gallery.overlays, "openCount", 0)
        let confirmed
        gallery.overlays.confirm({ title: "Delete 3 items?", message: "They go to the trash." })
            .then(value => confirmed = value)
        verify(waitForRendering(gallery))
        keyClick(Qt.Key_Escape)
        tryVerify(() => confirmed === false)
        let shared
        gallery.overlays.share(["/home/ana/notes.txt"]).then(value => shared = value)
        verify(waitForRendering(gallery))
        keyClick(Qt.Key_Escape)
        tryVerify(() => shared === null)
        let landed = false
        gallery.flight.fly(gallery.heroTile, gallery.heroTarget, 12, 0, 200, null, { snapshot: true })
            .then(() => landed = true)
        verify(waitForRendering(gallery))
        tryVerify(() => landed, 2000)
        // The other theme, through the reveal.
        VelkTheme.appearance.setModeAnimated(data.mode === "light" ? "dark" : "light")
        tryCompare(gallery, "busy", false, 3000)
        verify(waitForRendering(gallery))
        const image = grabImage(gallery)
        verify(image.width >= gallery.width)
    }
}
