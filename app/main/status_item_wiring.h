#pragma once

namespace parvolan {

class ConnectedViewerService;

// Starts the status item's channel: its summary follows the hub's devices and visibility, and
// its menu acts through the hub. Without a hub the summary is empty and the menu does nothing.
void startStatusItem(ConnectedViewerService* hub);

} // namespace parvolan
