#pragma once

namespace parvolan {

class DesktopRegistry;

// The owner's question when a device wants to see and work this computer's screen, the layer
// that opens other devices' screens over the window, and the screen's row in the settings.
void registerScreenWindow(DesktopRegistry& registry);

} // namespace parvolan
