#pragma once

namespace parvolan {

class ConnectedViewerService;
class VelkMenuBarChannel;

// Starts the status item's `channel`: its summary follows the hub's devices and visibility, and
// its menu acts through the hub. Without a hub the summary is empty and the menu does nothing.
void startStatusItem(VelkMenuBarChannel& channel, ConnectedViewerService* hub);

} // namespace parvolan
