import QtQuick
import Parvolan.Kit
import Parvolan.Pairing

// An invitation link pasted, dropped as a picture or scanned anywhere in the window pairs in
// the pairing sheet, as a device chosen nearby does. Mounted once, above the pages.
Item {
    id: route

    // The window's overlay host, untyped: its functions belong to the kit's host, not to Item.
    readonly property var overlays: VelkOverlays.host
    readonly property alias invites: invitePairing

    Component { id: pairingSheet; VelkPairingSheet {} }

    VelkInvitePairing {
        id: invitePairing
        onAsked: token => {
            if (!route.overlays) {
                invitePairing.settle(token, false)
                return
            }
            route.overlays.openSheet(pairingSheet, { props: { invites: invitePairing, inviteToken: token } })
                .then(result => invitePairing.settle(token, result === true))
        }
    }
}
