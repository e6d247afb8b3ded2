pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The SIM card a text or call goes out on; nothing for a phone with fewer than two.
VelkSegmented {
    id: pick

    property var sims: []
    property var chosen

    signal chose(var id)

    objectName: "simPick"
    visible: pick.sims.length > 1
    small: true
    options: pick.sims.map(sim => ({ value: sim.id, label: sim.label, icon: VelkIcons.simCard }))
    value: pick.chosen !== undefined && pick.chosen !== null ? pick.chosen : (pick.sims.length > 0 ? pick.sims[0].id : undefined)
    onPicked: value => pick.chose(value)
}
