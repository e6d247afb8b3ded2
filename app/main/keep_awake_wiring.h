#pragma once

namespace parvolan {

class DeviceHub;
class FileServerService;

// Tells the host, on its background-service channel, why this computer should not go to sleep
// on its own: browser sharing while its web file server runs ("startBackgroundService" with the
// address, "stopBackgroundService" once it stops), and the link notification while devices are
// connected ("peerLinkShow" naming them, "peerLinkHide" once none is). The host decides what
// each keeps awake. A notification the host did not take is sent again at the next change.
void startKeepAwake(DeviceHub& hub, FileServerService& server);

} // namespace parvolan
