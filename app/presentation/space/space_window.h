#pragma once

namespace parvolan {

class DesktopRegistry;

// "Free up space", the page a tab opens for this computer or a connected device.
void registerSpaceWindow(DesktopRegistry& registry);

} // namespace parvolan
