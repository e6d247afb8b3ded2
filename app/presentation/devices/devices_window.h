#pragma once

namespace parvolan {

class DesktopRegistry;

// What the devices module brings to the window: the link-health cards, and the send flow and a
// device's access sheet the shell opens.
void registerDevicesWindow(DesktopRegistry& registry);

} // namespace parvolan
