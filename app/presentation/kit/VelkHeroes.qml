pragma Singleton
import QtQuick

// The pictures on screen that may fly when what they show opens elsewhere (a tile's thumbnail
// into the viewer), by hero tag. A tag names one picture at a time: the last one tagged; one
// that went, or is hidden, is not found.
QtObject {
    id: heroes

    property var items: ({})

    function register(tag, item) {
        if (tag !== "" && item)
            heroes.items[tag] = item
    }
    function unregister(tag, item) {
        if (heroes.items[tag] === item || !heroes.items[tag])
            delete heroes.items[tag]
    }
    // The findable pictures whose tags start with `prefix` (the faces of one folder's peek).
    function tagged(prefix) {
        return Object.keys(heroes.items).filter(tag => tag.startsWith(prefix) && heroes.find(tag) !== null)
    }
    function find(tag) {
        const item = heroes.items[tag]
        return item && item.visible && item.width > 0 && item.height > 0 ? item : null
    }
}
