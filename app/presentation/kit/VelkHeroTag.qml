import QtQuick
import Parvolan.Kit

// Tags `item` (by default the item it sits in) as the hero `tag` for as long as both last: put
// one inside a picture that may fly when what it shows opens elsewhere.
QtObject {
    id: heroTag

    property string tag: ""
    property Item item: null
    property string held: ""

    function hold() {
        if (heroTag.held !== "")
            VelkHeroes.unregister(heroTag.held, heroTag.item)
        heroTag.held = heroTag.item ? heroTag.tag : ""
        VelkHeroes.register(heroTag.held, heroTag.item)
    }
    onTagChanged: heroTag.hold()
    onItemChanged: heroTag.hold()
    Component.onCompleted: heroTag.hold()
    Component.onDestruction: VelkHeroes.unregister(heroTag.held, heroTag.item)
}
