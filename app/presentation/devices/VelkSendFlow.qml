import QtQml
import QtQuick
import Parvolan.Kit
import Parvolan.Pairing
import Parvolan.Devices

// Sending files from the interface: `pickAndSend()` lets the owner tick files under the
// storage root and then choose a device; `send(paths)` starts at the device. A device only
// heard nearby pairs in the pairing sheet before the send. The send itself
// runs in C++ and outlives both sheets; it reports its end in a toast. A choice to scan a code
// is handed to whoever scans (`scanAsked`).
QtObject {
    id: flow

    signal scanAsked(var paths)

    property Component pickerSheet: Component { VelkItemsPicker {} }
    property Component sendSheet: Component { VelkSendToSheet {} }
    property Component pairingSheet: Component { VelkPairingSheet {} }
    property VelkSendToModel sender: VelkSendToModel {}

    function pickAndSend(root) {
        if (root === undefined)
            root = flow.sender.storageRoot()
        const host = VelkOverlays.host
        if (!host)
            return Promise.resolve(null)
        // A send takes files: a folder in the picker opens but cannot be ticked.
        return host.openSheet(flow.pickerSheet, { props: { root: root, picked: [], filesOnly: true } })
            .then(paths => paths && paths.length > 0 ? flow.send(paths) : null)
    }

    function send(paths) {
        const host = VelkOverlays.host
        if (!host || !paths || paths.length === 0)
            return Promise.resolve(null)
        return host.openSheet(flow.sendSheet, { props: { paths: paths } }).then(result => {
            if (!result)
                return null
            if (result.device !== undefined) {
                flow.sender.paths = paths
                const target = flow.sender.pairingTarget(result.device)
                if (target.name === undefined) {
                    flow.sender.send(result.device)
                    return result
                }
                // Only heard nearby: it pairs in the pairing sheet first, code on both screens.
                return host.openSheet(flow.pairingSheet, { props: { target: target } }).then(paired => {
                    if (paired !== true)
                        return null
                    flow.sender.sendPaired(target)
                    return result
                })
            } else if (result.scan) {
                flow.scanAsked(paths)
            } else if (result.share) {
                flow.sender.shareElsewhere(paths)
            }
            return result
        })
    }
}
